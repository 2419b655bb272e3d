import { memo, useEffect, useRef, useState } from 'react';
import { RotateCcw } from 'lucide-react';
import { fixed } from '../lib/numbers';
import { isAtDefault, severity, severityTone, type SliderSpec } from '../lib/sliders';
import { cardTint, pillTone } from '../lib/tones';
import { cx } from './ui';

const VALUE_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End']);

const accent = {
  blue: 'accent-blue-500',
  amber: 'accent-amber-400',
  red: 'accent-red-500',
} as const;

export interface SliderCardProps {
  spec: SliderSpec;
  /** The value the program reports now. */
  value: number;
  oidSuffix?: string;
  onCommit: (value: number) => Promise<unknown> | void;
  onReset: () => Promise<unknown> | void;
}

/**
 * A range control that follows the program's value except while the user
 * holds it or a commit is in flight, so arriving ticks never make the knob jump.
 */
export const SliderCard = memo(function SliderCard({ spec, value, oidSuffix, onCommit, onReset }: SliderCardProps) {
  const [local, setLocal] = useState(value);
  const [held, setHeld] = useState(false);
  const [keying, setKeying] = useState(false);
  const [inFlight, setInFlight] = useState(0);
  const localRef = useRef(local);
  localRef.current = local;
  const commitRef = useRef(onCommit);
  commitRef.current = onCommit;
  const own = held || keying || inFlight > 0;
  const shown = own ? local : value;

  const run = async (fn: () => Promise<unknown> | void) => {
    setInFlight((n) => n + 1);
    try {
      await fn();
    } finally {
      setInFlight((n) => n - 1);
    }
  };

  // One commit at a time: calls may complete in any order, so values released
  // while one is on its way wait, and only the newest of them is sent next.
  // The program thus always ends on the last value the user chose.
  const sending = useRef(false);
  const queued = useRef<number | null>(null);
  const commit = (v: number) => {
    queued.current = v;
    if (sending.current) return;
    sending.current = true;
    void run(async () => {
      try {
        while (queued.current !== null) {
          const next = queued.current;
          queued.current = null;
          await commitRef.current(next);
        }
      } finally {
        sending.current = false;
      }
    });
  };

  useEffect(() => {
    if (!held) return;
    const release = () => {
      setHeld(false);
      commit(localRef.current);
    };
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
    };
  }, [held]);

  // Tone and reset judge the value as the chip shows it: 46.04 V reads "46.0 V" and is judged as 46.0.
  const judged = Number(fixed(shown, spec.decimals));
  const tone = severityTone[severity(spec, judged)];
  const prefix = spec.prefix ?? '';
  const id = `slider-${spec.n}`;

  return (
    <div className={cx('min-w-0 rounded-lg border p-3', tone === 'blue' ? 'border-blue-500/25 bg-slate-950/40' : cardTint[tone])}>
      <div className="flex items-center gap-2">
        <span className="shrink-0 rounded bg-slate-800 px-1.5 py-px font-mono text-[10px] font-bold text-slate-400">{spec.tag ?? `#${spec.n}`}</span>
        <label htmlFor={id} className="min-w-0 flex-1 text-[13px] font-semibold leading-tight text-slate-100 [overflow-wrap:anywhere]">
          {spec.label}
        </label>
        <span
          className={cx('shrink-0 rounded-full px-2 py-0.5 font-mono text-xs font-bold tabular-nums', pillTone[tone])}
          data-testid={`slider-value-${spec.n}`}
        >
          {prefix}
          {fixed(shown, spec.decimals)} {spec.unit}
        </span>
        <button
          type="button"
          aria-label={`Reset ${spec.label} to default`}
          title={`Reset to default (${prefix}${fixed(spec.def, spec.decimals)} ${spec.unit})`}
          disabled={isAtDefault(spec, judged)}
          onClick={() => {
            queued.current = null;
            setLocal(spec.def);
            void run(onReset);
          }}
          className="shrink-0 rounded p-1 text-slate-400 hover:bg-slate-800 hover:text-slate-100 disabled:opacity-30 disabled:hover:bg-transparent"
        >
          <RotateCcw size={13} aria-hidden="true" />
        </button>
      </div>
      <div className="mt-1 flex min-w-0 gap-2 text-[10px] text-slate-500">
        {oidSuffix && <span className="shrink-0 font-mono">OID {oidSuffix}</span>}
        {spec.note && <span className="truncate">{spec.note}</span>}
      </div>
      <div className="mt-2 flex items-center gap-2 font-mono text-[10px] text-slate-500">
        <span className="shrink-0">{fixed(spec.min, spec.decimals)}</span>
        <input
          id={id}
          type="range"
          min={spec.min}
          max={spec.max}
          step={spec.step}
          value={shown}
          onPointerDown={() => {
            setLocal(value);
            setHeld(true);
          }}
          onChange={(e) => setLocal(Number(e.target.value))}
          onKeyDown={(e) => {
            if (!VALUE_KEYS.has(e.key)) return;
            if (!own) setLocal(value);
            setKeying(true);
          }}
          onKeyUp={(e) => {
            if (!VALUE_KEYS.has(e.key)) return;
            setKeying(false);
            commit(localRef.current);
          }}
          className={cx('h-1.5 min-w-0 flex-1 cursor-pointer', accent[tone as keyof typeof accent] ?? accent.blue)}
        />
        <span className="shrink-0">
          {fixed(spec.max, spec.decimals)}
          {spec.unit}
        </span>
      </div>
    </div>
  );
});
