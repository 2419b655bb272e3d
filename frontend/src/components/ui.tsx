import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { Loader2 } from 'lucide-react';
import { pillTone, type Tone } from '../lib/tones';

export function cx(...parts: (string | false | null | undefined)[]): string {
  return parts.filter(Boolean).join(' ');
}

type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'success' | 'warning';

const variantClass: Record<ButtonVariant, string> = {
  primary: 'bg-blue-600 text-white hover:bg-blue-500 border-blue-500/60',
  secondary: 'bg-slate-800 text-slate-200 hover:bg-slate-700 border-slate-700',
  ghost: 'bg-transparent text-slate-300 hover:bg-slate-800 border-transparent',
  danger: 'bg-red-600/20 text-red-300 hover:bg-red-600/30 border-red-500/50',
  success: 'bg-emerald-600/20 text-emerald-300 hover:bg-emerald-600/30 border-emerald-500/50',
  warning: 'bg-amber-500/20 text-amber-200 hover:bg-amber-500/30 border-amber-500/60',
};

export function Button({
  variant = 'secondary',
  size = 'md',
  className,
  type = 'button',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { variant?: ButtonVariant; size?: 'sm' | 'md' }) {
  return (
    <button
      type={type}
      className={cx(
        'inline-flex shrink-0 items-center justify-center gap-1.5 rounded-md border font-medium transition-colors disabled:opacity-45',
        size === 'sm' ? 'h-7 px-2 text-xs' : 'h-8 px-3 text-sm',
        variantClass[variant],
        className,
      )}
      {...rest}
    />
  );
}

/** A button that shows only an icon; `label` becomes its accessible name and tooltip. */
export function IconButton({
  label,
  title,
  className,
  children,
  type = 'button',
  ...rest
}: ButtonHTMLAttributes<HTMLButtonElement> & { label: string }) {
  return (
    <button
      type={type}
      aria-label={label}
      title={title ?? label}
      className={cx(
        'inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-md text-slate-400 transition-colors hover:bg-slate-800 hover:text-slate-100 disabled:opacity-40 disabled:hover:bg-transparent',
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}

export function Chip({ tone = 'grey', className, children, title }: { tone?: Tone; className?: string; children: ReactNode; title?: string }) {
  return (
    <span
      title={title}
      className={cx('inline-flex items-center gap-1 whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-semibold', pillTone[tone], className)}
    >
      {children}
    </span>
  );
}

export function Section({
  title,
  icon,
  right,
  children,
  className,
}: {
  title: ReactNode;
  icon?: ReactNode;
  right?: ReactNode;
  children: ReactNode;
  className?: string;
}) {
  return (
    <section className={cx('min-w-0 rounded-xl border border-slate-800 bg-slate-900/60 p-4', className)}>
      <div className="mb-3 flex flex-wrap items-center justify-between gap-2">
        <h2 className="flex min-w-0 items-center gap-2 text-sm font-semibold text-slate-100">
          {icon}
          <span className="min-w-0">{title}</span>
        </h2>
        {right && <div className="flex flex-wrap items-center gap-2 text-xs">{right}</div>}
      </div>
      {children}
    </section>
  );
}

export function Switch({
  checked,
  onChange,
  label,
  tone = 'blue',
}: {
  checked: boolean;
  onChange: (next: boolean) => void;
  label: string;
  tone?: 'blue' | 'red' | 'amber';
}) {
  const on = { blue: 'bg-blue-600', red: 'bg-red-600', amber: 'bg-amber-500' }[tone];
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        onChange(!checked);
      }}
      className={cx('relative inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors', checked ? on : 'bg-slate-700')}
    >
      <span className={cx('inline-block h-4 w-4 rounded-full bg-white shadow transition-transform', checked ? 'translate-x-4' : 'translate-x-0.5')} />
    </button>
  );
}

export const inputClass =
  'h-8 w-full min-w-0 rounded-md border border-slate-700 bg-slate-950/70 px-2 text-[13px] text-slate-100 placeholder:text-slate-600 focus:border-blue-500 disabled:opacity-45';

export function Field({ label, children, className }: { label: ReactNode; children: ReactNode; className?: string }) {
  return (
    <label className={cx('flex min-w-0 flex-col gap-1 text-xs text-slate-400', className)}>
      <span className="font-medium">{label}</span>
      {children}
    </label>
  );
}

/** A part of the page still on its way: a small spinner and what is loading. */
export function LoadingNote({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div role="status" className={cx('flex items-center gap-2 text-xs text-slate-400', className)}>
      <Loader2 size={13} className="animate-spin text-blue-400" aria-hidden="true" />
      {children}
    </div>
  );
}
