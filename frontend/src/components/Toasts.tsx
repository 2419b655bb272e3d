import { AlertTriangle, CheckCircle2, Info, X, XCircle } from 'lucide-react';
import { usePage, actions } from '../state';
import type { ToastTone } from '../types';
import { cx } from './ui';

const toneStyle: Record<ToastTone, { icon: typeof Info; color: string; border: string }> = {
  info: { icon: Info, color: 'text-blue-400', border: 'border-blue-500/50' },
  success: { icon: CheckCircle2, color: 'text-emerald-400', border: 'border-emerald-500/50' },
  warning: { icon: AlertTriangle, color: 'text-amber-400', border: 'border-amber-500/50' },
  error: { icon: XCircle, color: 'text-red-400', border: 'border-red-500/60' },
};

/** Bottom-right stack above the inspector; newest last. */
export function Toasts({ bottomOffset }: { bottomOffset: string }) {
  const toasts = usePage((s) => s.toasts);
  return (
    <div
      className="pointer-events-none fixed right-4 z-50 flex w-96 max-w-[calc(100vw-2rem)] flex-col gap-2"
      style={{ bottom: bottomOffset }}
      role="region"
      aria-label="Notifications"
      aria-live="polite"
    >
      {toasts.map((t) => {
        const { icon: Icon, color, border } = toneStyle[t.tone];
        return (
          <div
            key={t.id}
            role={t.tone === 'error' ? 'alert' : 'status'}
            data-tone={t.tone}
            className={cx(
              'pointer-events-auto flex items-start gap-2.5 rounded-lg border bg-slate-900/95 p-3 shadow-xl shadow-black/40 backdrop-blur',
              border,
            )}
          >
            <Icon size={17} className={cx('mt-0.5 shrink-0', color)} aria-hidden="true" />
            <div className="min-w-0 flex-1">
              <div className="text-sm font-bold text-slate-100">{t.title}</div>
              {t.detail && (
                <div className="mt-0.5 break-words font-mono text-[11px] leading-snug text-slate-400">{t.detail}</div>
              )}
            </div>
            <button
              type="button"
              aria-label="Dismiss notification"
              title="Dismiss notification"
              onClick={() => actions().dismissToast(t.id)}
              className="shrink-0 rounded p-0.5 text-slate-500 hover:bg-slate-800 hover:text-slate-200"
            >
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}
