import { RotateCw, Unplug } from 'lucide-react';
import { usePage } from '../state';
import { Button } from './ui';

export const DISCONNECTED_TEXT = 'Disconnected: the simulator is not running';
export const RESTARTED_TEXT = 'The simulator was restarted: reload the page';

/** Says so when the program is gone or was replaced by another run; nothing while it answers. */
export function ConnectionBanner() {
  const connection = usePage((s) => s.connection);
  if (connection === 'connected') return null;
  const restarted = connection === 'restarted';
  return (
    <div
      role="alert"
      data-testid="connection-banner"
      className="flex shrink-0 items-center gap-3 border-b border-red-500/60 bg-red-950/90 px-4 py-2 text-sm text-red-100"
    >
      <Unplug size={16} aria-hidden="true" className="shrink-0 text-red-400" />
      <span className="font-semibold">{restarted ? RESTARTED_TEXT : DISCONNECTED_TEXT}</span>
      <span className="min-w-0 flex-1 truncate text-xs text-red-200/80">
        {restarted
          ? 'This page holds the previous run\u2019s session; a headless run prints its new address with the token.'
          : 'Retrying every second\u2026 the page takes no input until the simulator answers again.'}
      </span>
      {restarted && (
        <Button size="sm" onClick={() => window.location.reload()}>
          <RotateCw size={13} aria-hidden="true" />
          Reload
        </Button>
      )}
    </div>
  );
}
