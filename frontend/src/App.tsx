import { useEffect, useLayoutEffect, useRef } from 'react';
import { Loader2 } from 'lucide-react';
import { ConnectionBanner } from './components/ConnectionBanner';
import { httpBridge } from './bridge';
import { usePage, actions } from './state';
import { shownInstance } from './store';
import type { RackTickPayload } from './types';
import { Header } from './components/Header';
import { Sidebar } from './components/Sidebar';
import { TabBar } from './components/TabBar';
import { Toasts } from './components/Toasts';
import { cx } from './components/ui';
import { INSPECTOR_BAR_HEIGHT, PacketInspector } from './components/PacketInspector';
import { SimulationTab } from './tabs/SimulationTab';
import { NetworkTab } from './tabs/NetworkTab';
import { MibTab } from './tabs/MibTab';

export function App() {
  const inspectorCollapsed = usePage((s) => s.inspectorCollapsed);
  const inspectorHeight = usePage((s) => s.inspectorHeight);
  useEffect(() => {
    // Ticks are taken from the start: they apply once the rack state is in,
    // and their events join the inspector history whenever it arrives.
    const unsubscribe = httpBridge.onEvent('rack:tick', (data) => actions().handleTick(data as RackTickPayload));
    const unwatch = httpBridge.onConnection?.((c) => actions().setConnection(c));
    void actions().loadInitial();
    return () => {
      unsubscribe();
      unwatch?.();
    };
  }, []);
  const offline = usePage((s) => s.connection !== 'connected');

  return (
    <div className="flex h-full flex-col overflow-hidden bg-slate-950 text-slate-200">
      <ConnectionBanner />
      {/* While the program is away nothing on the page can act: inert and greyed. */}
      <div className={cx('flex min-h-0 flex-1 flex-col', offline && 'opacity-50 grayscale')} inert={offline}>
      <Header />
      <div className="flex min-h-0 flex-1">
        <Sidebar />
        <main className="flex min-w-0 flex-1 flex-col bg-gradient-to-b from-slate-900/40 to-slate-950">
          <TabBar />
          <TabPanel />
        </main>
      </div>
      <PacketInspector />
      </div>
      <Toasts
        bottomOffset={
          inspectorCollapsed
            ? `calc(${INSPECTOR_BAR_HEIGHT} + 1rem)`
            : `calc(${INSPECTOR_BAR_HEIGHT} + ${inspectorHeight}px + 1rem)`
        }
      />
    </div>
  );
}

/** The shown tab; each tab keeps its own scroll position. */
function TabPanel() {
  const tab = usePage((s) => s.activeTab);
  const panel = useRef<HTMLDivElement>(null);
  const positions = useRef(new Map<number, number>());
  useLayoutEffect(() => {
    if (panel.current) panel.current.scrollTop = positions.current.get(tab) ?? 0;
  }, [tab]);
  return (
    <div
      id="tab-panel"
      role="tabpanel"
      ref={panel}
      onScroll={(e) => positions.current.set(tab, e.currentTarget.scrollTop)}
      className="min-h-0 flex-1 overflow-y-auto p-4"
    >
      <Content />
    </div>
  );
}

function Content() {
  const loading = usePage((s) => s.loading);
  const view = usePage(shownInstance);
  const tab = usePage((s) => s.activeTab);

  if (!view) {
    if (loading) {
      return (
        <div className="flex h-full flex-col items-center justify-center gap-3 text-slate-400">
          <Loader2 size={28} className="animate-spin text-blue-400" aria-hidden="true" />
          <span className="text-sm">Initializing Corvane SNMP Simulator Engine...</span>
        </div>
      );
    }
    return <div className="flex h-full items-center justify-center text-sm text-slate-400">No Virtual UPS instance available.</div>;
  }
  if (tab === 2) return <NetworkTab view={view} />;
  if (tab === 3) return <MibTab view={view} />;
  return <SimulationTab view={view} />;
}
