export type Tone = 'green' | 'amber' | 'red' | 'blue' | 'grey';

/** Pill/chip classes per tone: tinted background, readable text, matching ring. */
export const pillTone: Record<Tone, string> = {
  green: 'bg-emerald-500/15 text-emerald-300 ring-1 ring-inset ring-emerald-500/40',
  amber: 'bg-amber-500/15 text-amber-300 ring-1 ring-inset ring-amber-500/40',
  red: 'bg-red-500/15 text-red-300 ring-1 ring-inset ring-red-500/40',
  blue: 'bg-blue-500/15 text-blue-300 ring-1 ring-inset ring-blue-500/40',
  grey: 'bg-slate-500/15 text-slate-300 ring-1 ring-inset ring-slate-500/40',
};

export const textTone: Record<Tone, string> = {
  green: 'text-emerald-400',
  amber: 'text-amber-400',
  red: 'text-red-400',
  blue: 'text-blue-400',
  grey: 'text-slate-400',
};

export const dotTone: Record<Tone, string> = {
  green: 'bg-emerald-400 shadow-[0_0_6px] shadow-emerald-400/70',
  amber: 'bg-amber-400',
  red: 'bg-red-500 shadow-[0_0_6px] shadow-red-500/70',
  blue: 'bg-blue-400',
  grey: 'bg-slate-500',
};

/** Tinted card surfaces for the mode cards and alarm rows. */
export const cardTint: Record<Tone, string> = {
  green: 'border-emerald-500/60 bg-emerald-500/10',
  amber: 'border-amber-500/60 bg-amber-500/10',
  red: 'border-red-500/60 bg-red-500/10',
  blue: 'border-blue-500/60 bg-blue-500/10',
  grey: 'border-slate-700 bg-slate-900/60',
};

export function agentStateTone(state: string | undefined): Tone {
  if (state === 'Running') return 'green';
  if (state === 'Port Error') return 'red';
  return 'grey';
}
