import { useEffect, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Button } from './ui';

/**
 * A modal over the page: Escape or Cancel closes it, focus starts on its
 * first field (or its confirm button) and the page behind takes no clicks.
 */
export function Dialog({
  title,
  children,
  confirmLabel,
  confirmVariant = 'primary',
  busy = false,
  disabled = false,
  onConfirm,
  onCancel,
}: {
  title: string;
  children: ReactNode;
  confirmLabel: string;
  confirmVariant?: 'primary' | 'danger' | 'warning';
  busy?: boolean;
  disabled?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const ref = useRef<HTMLFormElement>(null);
  useEffect(() => {
    const first = ref.current?.querySelector<HTMLElement>('input, select, button[type="submit"]');
    first?.focus();
  }, []);
  // On the body: a card or a scrolled list around the caller must not clip it.
  return createPortal(
    <div className="fixed inset-0 z-[60] flex items-center justify-center bg-black/60 p-4" onMouseDown={onCancel}>
      <form
        ref={ref}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        className="flex max-h-full w-[28rem] max-w-full flex-col gap-3 overflow-y-auto rounded-lg border border-slate-700 bg-slate-900 p-4 shadow-2xl"
        onMouseDown={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onCancel();
        }}
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && !disabled) onConfirm();
        }}
      >
        <h2 className="text-sm font-bold text-slate-100">{title}</h2>
        <div className="flex flex-col gap-3 text-xs text-slate-300">{children}</div>
        <div className="flex justify-end gap-2">
          <Button size="sm" variant="ghost" onClick={onCancel}>
            Cancel
          </Button>
          <Button type="submit" size="sm" variant={confirmVariant} disabled={busy || disabled}>
            {confirmLabel}
          </Button>
        </div>
      </form>
    </div>,
    document.body,
  );
}
