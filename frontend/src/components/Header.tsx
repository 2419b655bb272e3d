import { Cloud, Play, RefreshCw, Square } from 'lucide-react';
import { usePage, actions } from '../state';
import { Logo } from './Logo';
import { programOnWindows } from '../lib/platform';
import { Button, cx } from './ui';

export const PRODUCT_NAME = 'Corvane SNMP Simulator';
export const VERSION_BADGE = 'v1.0';
export const BANNER_LABEL = 'Cloud UPS & Critical Power Monitoring  •  CorvaneCloud ↗';
export const BANNER_TOOLTIP = 'Zero background traffic • Opens CorvaneCloud in your system browser';
export const REFRESH_LABEL = 'Refresh MIB container';
const EXECUTABLE = 'corvane-sim';

export function Header() {
  const paths = usePage((s) => s.tindelPaths);
  const refreshing = usePage((s) => s.refreshingMib);
  const baseDir = paths?.baseDir ?? '';
  const exe = `./${EXECUTABLE}${programOnWindows(baseDir) ? '.exe' : ''}`;

  return (
    <header className="grid h-14 shrink-0 grid-cols-[minmax(0,1fr)_auto_minmax(0,1fr)] items-center gap-3 border-b border-slate-800 bg-slate-950/95 px-4">
      <div className="flex min-w-0 items-center gap-3">
        <Logo size={34} />
        <div className="min-w-0 leading-tight">
          <div className="flex items-center gap-2">
            <span className="truncate text-[15px] font-bold text-slate-50">{PRODUCT_NAME}</span>
            <span className="rounded bg-blue-500/20 px-1.5 py-px text-[10px] font-bold text-blue-300 ring-1 ring-blue-500/40">
              {VERSION_BADGE}
            </span>
          </div>
          <div className="flex min-w-0 items-center gap-1.5 font-mono text-[11px] text-slate-500">
            <span className="truncate" title={baseDir || 'Portable executable directory'}>
              {exe}
            </span>
            <span aria-hidden="true">•</span>
            <button
              type="button"
              className="rounded px-0.5 text-blue-400 hover:text-blue-300 hover:underline"
              title={paths?.mibsDir ? `Open ${paths.mibsDir}` : 'Open ./mibs/ in File Manager'}
              onClick={() => void actions().openMibsFolder()}
            >
              ./mibs/
            </button>
          </div>
        </div>
      </div>

      <button
        type="button"
        title={BANNER_TOOLTIP}
        onClick={() => void actions().openCorvaneCloud()}
        className="hidden items-center gap-2 whitespace-pre rounded-full border border-blue-500/40 bg-blue-500/10 px-4 py-1.5 text-xs font-semibold text-blue-200 transition-colors hover:bg-blue-500/20 md:inline-flex"
      >
        <Cloud size={15} aria-hidden="true" className="text-blue-400" />
        {BANNER_LABEL}
      </button>

      <div className="flex min-w-0 items-center justify-end gap-2">
        {/* Always there; on narrow windows as icons. */}
        <div className="flex items-center gap-1">
          <Button
            variant="success"
            size="sm"
            aria-label="Start All"
            title="Start UDP listeners on all virtual UPS instances"
            onClick={() => void actions().startAll()}
          >
            <Play size={13} aria-hidden="true" />
            <span className="hidden 2xl:inline">Start All</span>
          </Button>
          <Button
            variant="danger"
            size="sm"
            aria-label="Stop All"
            title="Stop all virtual UPS listeners"
            onClick={() => void actions().stopAll()}
          >
            <Square size={12} aria-hidden="true" />
            <span className="hidden 2xl:inline">Stop All</span>
          </Button>
        </div>
        <Button
          size="sm"
          disabled={refreshing}
          title="Rescan ./mibs/ and ./profiles/ dynamically without interrupting running UPS instances"
          onClick={() => void actions().refreshMibContainer()}
        >
          <RefreshCw size={13} aria-hidden="true" className={cx(refreshing && 'animate-spin')} />
          {REFRESH_LABEL}
        </Button>
      </div>
    </header>
  );
}
