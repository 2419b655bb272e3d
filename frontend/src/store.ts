import { createStore, type StoreApi } from 'zustand/vanilla';
import type {
  AgentConfig,
  FaultConfig,
  InspectorEvent,
  InstanceView,
  LocalAddress,
  MIBSnapshot,
  MQTTConfig,
  Paths,
  PhysicsConfig,
  Profile,
  RackState,
  RackTickPayload,
  Scenario,
  ShellInfo,
  TestTrapReport,
  Toast,
  ToastTone,
  WalkImportSummary,
} from './types';
import type { Bridge, Connection } from './bridge';
import { shareStructure } from './lib/share';
import { assignedText, copyTargetIps, fleetIps, listenerErrorTitle } from './lib/instance';
import { isListenerDirty, listenerPayload } from './lib/network';
import { portNumber } from './lib/numbers';
import { switchedDetail } from './lib/mibCatalogue';
import { applyPatch } from './lib/patch';
import { rackSaveToast } from './lib/rackSave';

export const MAX_INSTANCES = 32;
export const MAX_EVENTS = 500;
export const MAX_TOASTS = 5;
export const TOAST_MS = 4800;
const FALLBACK_CLOUD_URL = 'https://corvanecloud.example/';

export type Tab = 1 | 2 | 3;

export interface PageData {
  initialized: boolean;
  loading: boolean;
  rackState: RackState | null;
  selectedInstanceId: string;
  /** The catalogue in its summary form (modules without their objects). */
  mibSnapshot: MIBSnapshot | null;
  refreshingMib: boolean;
  /**
   * Parts of the first load still on their way. The rack comes first and
   * ends `loading`; each of these fills in later with a loading state of its own.
   */
  catalogueLoading: boolean;
  scenariosLoading: boolean;
  inspectorLoading: boolean;
  scenarios: Scenario[];
  localAddresses: LocalAddress[];
  tindelPaths: Paths | null;
  activeTab: Tab;
  inspectorEvents: InspectorEvent[];
  inspectorPaused: boolean;
  /** While paused: the last event shown when the pause began; later ones are kept and counted as new. */
  inspectorPausedAtId: number | null;
  inspectorCollapsed: boolean;
  /** Height of the inspector's list in pixels, as the user dragged it. */
  inspectorHeight: number;
  inspectorFilterInstanceId: string;
  oidRefreshTick: number;
  toasts: Toast[];
  pendingNetworkDrafts: Record<string, AgentConfig>;
  /** Last port error announced per instance, so a lasting error toasts once. */
  announcedPortErrors: Record<string, string>;
  /** Whether the shell offers native file dialogs (the window) or not (a browser); null until asked. */
  nativeDialogs: boolean | null;
  /** The MIB folder's path, shown when there is no file manager on the user's side to open it in. */
  mibsFolderPath: string | null;
  /** Whether the program answers; while it does not, the page shows so and takes no input. */
  connection: Connection;
}

export interface PageActions {
  // frame
  loadInitial: () => Promise<void>;
  handleTick: (payload: RackTickPayload) => void;
  updateInstance: (view: InstanceView) => void;
  replaceRack: (rack: RackState) => void;
  reloadRack: () => Promise<void>;
  addToast: (tone: ToastTone, title: string, detail?: string) => void;
  dismissToast: (id: string) => void;
  handleBackendError: (title: string, error: unknown) => void;
  /** Copies `text`; the toast shows `shown` instead when given (a form with secrets masked). */
  copyTextToClipboard: (what: string, text: string, shown?: string) => Promise<void>;
  setActiveTab: (tab: Tab) => void;
  selectInstance: (id: string) => void;
  setInspectorPaused: (paused: boolean) => void;
  setInspectorCollapsed: (collapsed: boolean) => void;
  /** Clamped to what leaves the tabs usable. */
  setInspectorHeight: (px: number) => void;
  setInspectorFilterInstanceId: (id: string) => void;
  setPendingDraft: (id: string, draft: AgentConfig | null) => void;
  setConnection: (connection: Connection) => void;
  // header
  startAll: () => Promise<void>;
  stopAll: () => Promise<void>;
  refreshMibContainer: () => Promise<void>;
  openMibsFolder: () => Promise<void>;
  closeMibsFolderPath: () => void;
  openCorvaneCloud: () => Promise<void>;
  // sidebar
  startInstance: (id: string) => Promise<void>;
  stopInstance: (id: string) => Promise<void>;
  renameInstance: (id: string, name: string) => Promise<boolean>;
  cloneInstance: (id: string) => Promise<void>;
  deleteInstance: (id: string) => Promise<void>;
  /** Adds an instance and shows it; false when the program refused. */
  addInstance: (request: { name: string; mibModule: string; phases: number; port: number }) => Promise<boolean>;
  /** A UDP port the program found free for a new instance, or null. */
  suggestPort: () => Promise<number | null>;
  bindFleet: () => Promise<void>;
  copyTargets: () => Promise<void>;
  // tab 1
  setPowerMode: (id: string, mode: string) => Promise<void>;
  setTelemetrySlider: (id: string, key: string, value: number) => Promise<void>;
  resetTelemetrySlider: (id: string, key: string) => Promise<void>;
  resetAllTelemetry: (id: string) => Promise<void>;
  setAlarm: (id: string, key: string, active: boolean) => Promise<void>;
  resetAllAlarms: (id: string) => Promise<void>;
  sendTestTrap: (id: string) => Promise<void>;
  selectPlaybook: (id: string, scenarioId: string, scenarioName: string) => Promise<boolean>;
  controlPlaybook: (id: string, action: 'prev' | 'play' | 'pause' | 'next' | 'reset') => Promise<void>;
  setPhysicsConfig: (id: string, cfg: PhysicsConfig) => Promise<void>;
  cancelCountdown: (id: string) => Promise<void>;
  abortSelfTest: (id: string) => Promise<void>;
  abortCalibration: (id: string) => Promise<void>;
  setUtilityPresent: (id: string, present: boolean) => Promise<void>;
  setFailNextTest: (id: string, fail: boolean) => Promise<void>;
  // tab 2
  applyNetworkConfig: (id: string, draft: AgentConfig, startIfStopped: boolean) => Promise<boolean>;
  setFaultConfig: (id: string, faults: FaultConfig) => Promise<void>;
  updateMqttConfig: (id: string, cfg: MQTTConfig) => Promise<boolean>;
  refreshLocalAddresses: () => Promise<void>;
  // tab 3 and the packet inspector
  loadShellInfo: () => Promise<boolean>;
  setInstanceMib: (id: string, module: string, phases: number) => Promise<void>;
  importWalkFileDialog: (id: string) => Promise<void>;
  importWalkFileText: (id: string, fileName: string, read: () => Promise<string>) => Promise<void>;
  importWalkText: (id: string, text: string) => Promise<boolean>;
  saveProfile: (profile: Profile) => Promise<boolean>;
  setOidOverride: (id: string, oid: string, value: unknown, override: boolean) => Promise<boolean>;
  /** Releases every pin of the instance, or forgets its imported walks. */
  clearSaved: (id: string, what: 'overrides' | 'walk') => Promise<void>;
  clearInspector: () => Promise<void>;
}

export type PageState = PageData & PageActions;
export type PageStore = StoreApi<PageState>;

export function initialData(): PageData {
  return {
    initialized: false,
    loading: true,
    rackState: null,
    selectedInstanceId: '',
    mibSnapshot: null,
    refreshingMib: false,
    catalogueLoading: true,
    scenariosLoading: true,
    inspectorLoading: true,
    scenarios: [],
    localAddresses: [],
    tindelPaths: null,
    activeTab: 1,
    inspectorEvents: [],
    inspectorPaused: false,
    inspectorPausedAtId: null,
    inspectorCollapsed: false,
    inspectorHeight: INSPECTOR_DEFAULT_HEIGHT,
    inspectorFilterInstanceId: '',
    oidRefreshTick: 0,
    toasts: [],
    pendingNetworkDrafts: {},
    announcedPortErrors: {},
    nativeDialogs: null,
    mibsFolderPath: null,
    connection: 'connected',
  };
}

/** Detail of the walk-import toasts. */
export function walkImportDetail(s: WalkImportSummary | null | undefined): string {
  return `${s?.importedCount ?? 0} OIDs loaded (${s?.updatedExisting ?? 0} updated, ${s?.createdNew ?? 0} new)`;
}

export function errorMessage(error: unknown): string {
  if (error === undefined || error === null) return 'Unexpected error';
  if (typeof error === 'string') return error;
  if (typeof error === 'object' && 'message' in error) {
    return String((error as { message: unknown }).message);
  }
  return String(error);
}

export function toastId(): string {
  return `${Date.now()}-${Math.random().toString(36).slice(2, 8).padEnd(6, '0')}`;
}

/** The inspector list's height range in pixels; it opens at 8 rem. */
export const INSPECTOR_DEFAULT_HEIGHT = 128;
export const INSPECTOR_MIN_HEIGHT = 64;
export const INSPECTOR_MAX_HEIGHT = 560;

export function instancesOf(rack: RackState | null | undefined): InstanceView[] {
  return rack?.instances ?? [];
}

/** The instance shown in the tabs: the selected one, else the first, else none. */
export function shownInstance(s: Pick<PageData, 'rackState' | 'selectedInstanceId'>): InstanceView | null {
  const list = instancesOf(s.rackState);
  return list.find((v) => v.id === s.selectedInstanceId) ?? list[0] ?? null;
}

function keepLastEvents(events: InspectorEvent[]): InspectorEvent[] {
  return events.length > MAX_EVENTS ? events.slice(events.length - MAX_EVENTS) : events;
}

/**
 * Tick events not yet in the list. IDs only grow, so the usual tick is taken
 * whole; only around the first load, when the history and the first tick can
 * both carry an event, are the ones already shown dropped.
 */
export function newEvents(have: InspectorEvent[], incoming: InspectorEvent[]): InspectorEvent[] {
  const last = have.length ? have[have.length - 1].id : undefined;
  if (last === undefined || incoming.length === 0 || !(incoming[0].id <= last)) return incoming;
  const seen = new Set(have.map((e) => e.id));
  return incoming.filter((e) => !seen.has(e.id));
}

/** The history first, then the events ticks brought while it was on its way. */
export function withHistory(history: InspectorEvent[], live: InspectorEvent[]): InspectorEvent[] {
  const last = history.length ? history[history.length - 1].id : undefined;
  return history.concat(last === undefined ? live : live.filter((e) => e.id > last));
}

/** Aligns fresh views with the previous ones so unchanged parts keep their identity. */
export function mergeViews(prev: InstanceView[], next: InstanceView[]): InstanceView[] {
  const byId = new Map(prev.map((v) => [v.id, v]));
  const merged = next.map((v) => {
    const old = byId.get(v.id);
    return old ? shareStructure(old, v) : v;
  });
  const same = merged.length === prev.length && merged.every((v, i) => v === prev[i]);
  return same ? prev : merged;
}

export function createPageStore(bridge: Bridge, opts: { toastMs?: number } = {}): PageStore {
  const toastMs = opts.toastMs ?? TOAST_MS;

  return createStore<PageState>()((set, get) => {
    // While above zero, port errors are recorded but not toasted: an operation
    // on the way gives the one toast of its outcome (a tick arriving
    // meanwhile would give a second one).
    let portToastsMuted = 0;
    const quietly = async <T,>(op: () => Promise<T>): Promise<T> => {
      portToastsMuted++;
      try {
        return await op();
      } finally {
        portToastsMuted--;
      }
    };

    /** Announces new port errors and forgets recovered instances. */
    const portErrorCheck = (views: InstanceView[]) => {
      const announced = get().announcedPortErrors;
      let memory: Record<string, string> | null = null;
      const toasts: [string, string][] = [];
      for (const v of views) {
        const err = v.snmpError ?? '';
        if (v.snmpState === 'Port Error' && err !== '') {
          if (announced[v.id] !== err) {
            memory ??= { ...announced };
            memory[v.id] = err;
            if (portToastsMuted === 0) toasts.push([listenerErrorTitle(v), err]);
          }
        } else if (v.id in announced) {
          memory ??= { ...announced };
          delete memory[v.id];
        }
      }
      if (memory) set({ announcedPortErrors: memory });
      for (const [title, detail] of toasts) get().addToast('error', title, detail);
    };

    /** Toasts the rack's save failures (and the recovery) among tick events, each event once. */
    let lastSaveEventId = 0;
    const saveEventCheck = (events: InspectorEvent[]) => {
      for (const e of events) {
        const toast = e.id > lastSaveEventId ? rackSaveToast(e) : null;
        if (!toast) continue;
        lastSaveEventId = e.id;
        get().addToast(...toast);
      }
    };

    /** A playbook that played through says so once, whichever tab is shown. */
    let lastPlaybookEventId = 0;
    const playbookDoneCheck = (events: InspectorEvent[]) => {
      for (const e of events) {
        if (e.id <= lastPlaybookEventId || e.category !== 'PLAYBOOK' || !e.summary.startsWith('Completed playbook')) continue;
        lastPlaybookEventId = e.id;
        get().addToast('success', 'Playbook Completed', `${e.instanceName}: ${e.summary}`);
      }
    };

    const findInstance = (id: string) => instancesOf(get().rackState).find((v) => v.id === id);

    /**
     * After a failed operation: the rack is reloaded and the failure shown in
     * one toast; a listener that ended in error is named in it, as the tick
     * would have named it.
     */
    const failAfterReload = async (title: string, err: unknown, id?: string) => {
      await quietly(() => get().reloadRack());
      const v = id ? findInstance(id) : undefined;
      if (v && v.snmpState === 'Port Error' && v.snmpError) {
        get().addToast('error', listenerErrorTitle(v), v.snmpError);
        return;
      }
      get().handleBackendError(title, err);
    };

    /** Runs one operation that returns a view; failures become a toast with `title`. */
    const viewOp = async (title: string, op: string, ...args: unknown[]): Promise<InstanceView | null> => {
      try {
        const view = await bridge.call<InstanceView>(op, ...args);
        get().updateInstance(view);
        return view;
      } catch (err) {
        get().handleBackendError(title, err);
        return null;
      }
    };

    /** After a walk import: the rack (and with it the OID table) is reloaded, then the summary shown. */
    const afterWalkImport = async (title: string, summary: WalkImportSummary) => {
      try {
        get().replaceRack(await bridge.call<RackState>('GetRackState'));
      } catch {
        // The import stands; the tick brings the counts, the table reloads anyway.
        set({ oidRefreshTick: get().oidRefreshTick + 1 });
      }
      get().addToast('success', title, walkImportDetail(summary));
    };

    /**
     * The whole view list a tick frame stands for. A key frame carries it; a
     * delta frame carries what changed since the frame before, and is applied
     * to the list that frame gave. A delta that does not follow the last frame
     * seen (a missed frame, a page that joined late) cannot be applied: the
     * event stream is reopened, which makes the next frame a key frame.
     */
    let tickBase: { seq: number; views: InstanceView[] } | null = null;
    // Since when a key frame is awaited (a stream just opened brings one on its first tick).
    let awaitingKeySince: number | null = null;
    const tickViews = (payload: RackTickPayload): InstanceView[] | null => {
      const seq = typeof payload.seq === 'number' ? payload.seq : null;
      if (Array.isArray(payload.instances)) {
        tickBase = seq === null ? null : { seq, views: payload.instances };
        awaitingKeySince = null;
        return payload.instances;
      }
      if (seq === null || !Array.isArray(payload.patch)) return null;
      if (tickBase && seq === tickBase.seq + 1) {
        try {
          tickBase = { seq, views: applyPatch(tickBase.views, payload.patch) };
          return tickBase.views;
        } catch {
          // A patch that does not fit: start over from a key frame.
        }
      }
      const lostSync = tickBase !== null;
      tickBase = null;
      const now = Date.now();
      if (lostSync || (awaitingKeySince !== null && now - awaitingKeySince > 2000)) {
        awaitingKeySince = now;
        bridge.reconnectEvents?.();
      } else {
        awaitingKeySince ??= now;
      }
      return null;
    };

    /** Sends the pending listener draft of an instance, if any, before it is started. */
    const applyPendingDraft = async (id: string) => {
      const draft = get().pendingNetworkDrafts[id];
      if (!draft) return;
      get().setPendingDraft(id, null);
      let view: InstanceView;
      try {
        view = await bridge.call<InstanceView>('UpdateNetworkConfig', id, draft);
      } catch (err) {
        // Refused: the draft stays pending (unless a newer one took its place).
        if (!get().pendingNetworkDrafts[id]) get().setPendingDraft(id, draft);
        throw err;
      }
      get().updateInstance(view);
    };

    return {
      ...initialData(),

      loadInitial: async () => {
        // Every answer is stored as it arrives: the rack (and with it the
        // controls) never waits for the catalogue or the histories.
        let failure: unknown = null;
        let scenariosFromCall = true;
        const part = <T,>(op: string, take: (v: T) => void, settle: Partial<PageData>) =>
          bridge.call<T>(op).then(
            (v) => take(v),
            (err) => {
              failure ??= err;
              set(settle);
            },
          );
        await Promise.all([
          part<RackState>(
            'GetRackState',
            (rack) => {
              const list = instancesOf(rack);
              set({ rackState: rack, selectedInstanceId: rack?.selectedInstance || list[0]?.id || '', loading: false });
              portErrorCheck(list);
            },
            { loading: false },
          ),
          part<MIBSnapshot>(
            'GetMIBCatalogue',
            (snapshot) => {
              const patch: Partial<PageData> = { mibSnapshot: snapshot, catalogueLoading: false };
              if (!scenariosFromCall) patch.scenarios = snapshot?.scenarios ?? [];
              set(patch);
            },
            { catalogueLoading: false },
          ),
          part<Scenario[] | null>(
            'GetScenarios',
            (scenarios) => {
              scenariosFromCall = scenarios !== null && scenarios !== undefined;
              set({ scenarios: scenarios ?? get().mibSnapshot?.scenarios ?? [], scenariosLoading: false });
            },
            { scenariosLoading: false },
          ),
          part<LocalAddress[] | null>('ListLocalAddresses', (locals) => set({ localAddresses: locals ?? [] }), {}),
          part<Paths>('GetTindelPaths', (paths) => set({ tindelPaths: paths }), {}),
          part<InspectorEvent[] | null>(
            'GetInspectorEvents',
            (events) =>
              set({ inspectorEvents: keepLastEvents(withHistory(events ?? [], get().inspectorEvents)), inspectorLoading: false }),
            { inspectorLoading: false },
          ),
        ]);
        set({ loading: false, initialized: true });
        if (failure !== null) get().handleBackendError('Backend Initialization Error', failure);
      },

      handleTick: (payload) => {
        if (!payload || typeof payload !== 'object') return;
        const s = get();
        const patch: Partial<PageData> = {};
        const views = tickViews(payload);
        if (views && s.rackState) {
          const merged = mergeViews(instancesOf(s.rackState), views);
          if (merged !== s.rackState.instances) patch.rackState = { ...s.rackState, instances: merged };
          if (merged.length > 0 && !merged.some((v) => v.id === s.selectedInstanceId)) {
            patch.selectedInstanceId = merged[0].id;
          }
        }
        if (payload.events && payload.events.length > 0) {
          const fresh = newEvents(s.inspectorEvents, payload.events);
          if (fresh.length > 0) patch.inspectorEvents = keepLastEvents(s.inspectorEvents.concat(fresh));
        }
        if (Object.keys(patch).length) set(patch);
        if (views) portErrorCheck(views);
        if (payload.events) {
          saveEventCheck(payload.events);
          playbookDoneCheck(payload.events);
        }
      },

      updateInstance: (view) => {
        const rack = get().rackState;
        if (!rack || !view) return;
        const list = instancesOf(rack);
        const i = list.findIndex((v) => v.id === view.id);
        const next = i >= 0 ? list.map((v, j) => (j === i ? shareStructure(v, view) : v)) : [...list, view];
        set({ rackState: { ...rack, instances: next }, oidRefreshTick: get().oidRefreshTick + 1 });
        portErrorCheck([view]);
      },

      replaceRack: (rack) => {
        if (!rack) return;
        const s = get();
        const list = instancesOf(rack);
        const merged = mergeViews(instancesOf(s.rackState), list);
        const keep = list.some((v) => v.id === s.selectedInstanceId);
        const selectedInstanceId = keep
          ? s.selectedInstanceId
          : list.some((v) => v.id === rack.selectedInstance)
            ? rack.selectedInstance
            : list[0]?.id ?? '';
        set({ rackState: { ...rack, instances: merged }, selectedInstanceId, oidRefreshTick: s.oidRefreshTick + 1 });
        portErrorCheck(list);
      },

      reloadRack: async () => {
        try {
          get().replaceRack(await bridge.call<RackState>('GetRackState'));
        } catch {
          // The tick brings the rack up to date shortly anyway.
        }
      },

      addToast: (tone, title, detail) => {
        const toast: Toast = { id: toastId(), tone, title, ...(detail !== undefined ? { detail } : {}) };
        set({ toasts: [...get().toasts.slice(-(MAX_TOASTS - 1)), toast] });
        setTimeout(() => get().dismissToast(toast.id), toastMs);
      },

      dismissToast: (id) => {
        const toasts = get().toasts;
        if (toasts.some((t) => t.id === id)) set({ toasts: toasts.filter((t) => t.id !== id) });
      },

      handleBackendError: (title, error) => {
        get().addToast('error', title, errorMessage(error));
      },

      copyTextToClipboard: async (what, text, shown) => {
        try {
          await bridge.setClipboardText(text);
        } catch {
          // The copy is confirmed regardless; the text is in the toast.
        }
        get().addToast('success', `Copied ${what}`, shown ?? text);
      },

      setConnection: (connection) => {
        if (connection === get().connection) return;
        const back = connection === 'connected';
        set({ connection });
        // Back after a gap: the rack may have changed meanwhile.
        if (back) void get().reloadRack();
      },

      setActiveTab: (activeTab) => set({ activeTab }),
      selectInstance: (selectedInstanceId) => set({ selectedInstanceId }),
      setInspectorPaused: (inspectorPaused) =>
        set({ inspectorPaused, inspectorPausedAtId: inspectorPaused ? (get().inspectorEvents.at(-1)?.id ?? 0) : null }),
      setInspectorCollapsed: (inspectorCollapsed) => set({ inspectorCollapsed }),
      setInspectorHeight: (h) => set({ inspectorHeight: Math.round(Math.min(INSPECTOR_MAX_HEIGHT, Math.max(INSPECTOR_MIN_HEIGHT, h))) }),
      setInspectorFilterInstanceId: (inspectorFilterInstanceId) => set({ inspectorFilterInstanceId }),

      setPendingDraft: (id, draft) => {
        const cur = get().pendingNetworkDrafts;
        if (draft) {
          set({ pendingNetworkDrafts: { ...cur, [id]: draft } });
        } else if (id in cur) {
          const next = { ...cur };
          delete next[id];
          set({ pendingNetworkDrafts: next });
        }
      },

      startAll: async () => {
        try {
          for (const id of Object.keys(get().pendingNetworkDrafts)) await applyPendingDraft(id);
          get().replaceRack(await bridge.call<RackState>('StartAllInstances'));
          get().addToast('success', 'Started All UPS Instances');
        } catch (err) {
          await failAfterReload('Start All Failed', err);
        }
      },

      stopAll: async () => {
        try {
          get().replaceRack(await bridge.call<RackState>('StopAllInstances'));
          get().addToast('info', 'Stopped All UPS Instances');
        } catch (err) {
          get().handleBackendError('Stop All Failed', err);
        }
      },

      refreshMibContainer: async () => {
        set({ refreshingMib: true });
        try {
          const snap = await bridge.call<MIBSnapshot>('RefreshMIBCatalogue');
          const scenarios = snap?.scenarios?.length ? snap.scenarios : get().scenarios;
          set({ mibSnapshot: snap, scenarios, refreshingMib: false, oidRefreshTick: get().oidRefreshTick + 1 });
          const files = snap?.files ?? [];
          const ok = files.filter((f) => f.status === 'OK').length;
          const bad = files.length - ok;
          let detail = `${ok} module(s) parsed OK`;
          if (bad > 0) detail += ` • ${bad} syntax error(s)`;
          get().addToast(bad > 0 ? 'warning' : 'success', 'MIB Container Refreshed', detail);
        } catch (err) {
          set({ refreshingMib: false });
          get().handleBackendError('Refresh MIB Container Failed', err);
        }
      },

      openMibsFolder: async () => {
        try {
          // Headless, a file manager would open on the server (or nowhere):
          // the page shows where the folder is instead.
          if (!(await get().loadShellInfo())) {
            const paths = await bridge.call<{ mibsDir?: string }>('GetTindelPaths');
            set({ mibsFolderPath: paths?.mibsDir ?? '' });
            return;
          }
          await bridge.call('OpenMIBsFolder');
        } catch (err) {
          get().handleBackendError('Open ./mibs/ Folder Failed', err);
        }
      },

      closeMibsFolderPath: () => set({ mibsFolderPath: null }),

      openCorvaneCloud: async () => {
        try {
          await bridge.call('OpenCorvaneCloud');
        } catch {
          let url = FALLBACK_CLOUD_URL;
          try {
            const info = await bridge.call<{ bannerTargetURL?: string }>('GetBranding');
            if (info?.bannerTargetURL && /^https?:\/\//i.test(info.bannerTargetURL)) url = info.bannerTargetURL;
          } catch {
            // Keep the built-in address.
          }
          bridge.openInNewWindow(url);
        }
      },

      startInstance: async (id) => {
        try {
          await quietly(async () => {
            await applyPendingDraft(id);
            get().updateInstance(await bridge.call<InstanceView>('StartInstance', id));
          });
        } catch (err) {
          await failAfterReload('Start Listener Failed', err, id);
        }
      },

      stopInstance: async (id) => {
        await viewOp('Stop Listener Failed', 'StopInstance', id);
      },

      renameInstance: async (id, name) => {
        // The program says what is wrong with a name (empty, taken, too long).
        return (await viewOp('Rename Virtual UPS Failed', 'RenameInstance', id, name.trim())) !== null;
      },

      cloneInstance: async (id) => {
        try {
          const clone = await bridge.call<InstanceView>('CloneInstance', id);
          get().replaceRack(await bridge.call<RackState>('GetRackState'));
          get().addToast('success', `Cloned to ${clone.name}`, assignedText(clone));
        } catch (err) {
          get().handleBackendError('Clone Virtual UPS Failed', err);
        }
      },

      deleteInstance: async (id) => {
        try {
          get().replaceRack(await bridge.call<RackState>('DeleteInstance', id));
          get().setPendingDraft(id, null);
          get().addToast('info', 'Virtual UPS Deleted');
        } catch (err) {
          get().handleBackendError('Delete Virtual UPS Failed', err);
        }
      },

      addInstance: async (request) => {
        try {
          const view = await bridge.call<InstanceView>('AddInstance', request);
          get().replaceRack(await bridge.call<RackState>('GetRackState'));
          get().selectInstance(view.id);
          get().addToast('success', `Added ${view.name}`, assignedText(view));
          return true;
        } catch (err) {
          get().handleBackendError('Add Virtual UPS Failed', err);
          return false;
        }
      },

      suggestPort: async () => {
        try {
          return await bridge.call<number>('SuggestPort');
        } catch {
          return null;
        }
      },

      bindFleet: async () => {
        try {
          get().replaceRack(await bridge.call<RackState>('BindLoopbackFleetPort161'));
          const ips = fleetIps(instancesOf(get().rackState));
          if (ips === '') get().addToast('success', 'Bound Rack to Loopback Port 161');
          else await get().copyTextToClipboard('Agent Target IPs (UDP :161)', ips);
        } catch (err) {
          await failAfterReload('Bind Port 161 Fleet Failed', err);
        }
      },

      copyTargets: async () => {
        const s = get();
        await s.copyTextToClipboard('SNMP Target IP(s)', copyTargetIps(instancesOf(s.rackState), s.localAddresses));
      },

      setPowerMode: async (id, mode) => {
        await viewOp('Power Source Mode Error', 'SetPowerMode', id, mode);
      },

      setTelemetrySlider: async (id, key, value) => {
        await viewOp('Telemetry Update Error', 'SetTelemetrySlider', id, key, value);
      },

      resetTelemetrySlider: async (id, key) => {
        await viewOp('Slider Reset Error', 'ResetTelemetrySlider', id, key);
      },

      resetAllTelemetry: async (id) => {
        if (await viewOp('Reset Telemetry Error', 'ResetAllTelemetry', id)) {
          get().addToast('info', 'Telemetry Sliders Reset to Nominal Defaults');
        }
      },

      setAlarm: async (id, key, active) => {
        await viewOp('Manual Alarm Toggle Error', 'SetAlarm', id, key, active);
      },

      resetAllAlarms: async (id) => {
        if (await viewOp('Reset Alarms Error', 'ResetAllAlarms', id)) {
          get().addToast('success', 'All Alarms Cleared • Restored Normal Mode');
        }
      },

      sendTestTrap: async (id) => {
        try {
          const r = await bridge.call<TestTrapReport>('SendTestTrap', id);
          const failures = r?.failures ?? [];
          const pending = r?.pending ?? [];
          const resolving =
            pending.length > 0 ? `; looking up ${pending.join(', ')} (the inspector shows the outcome)` : '';
          if (!r || r.total === 0) {
            get().addToast(
              'warning',
              'No Trap Targets Configured',
              'Add at least one UDP 162 Trap target in Tab 2 to transmit Traps over the network.',
            );
          } else if (failures.length === 0 && pending.length === 0) {
            get().addToast('success', 'Test SNMP Trap Dispatched', `Sent to ${r.sent} Trap receiver(s)`);
          } else if (failures.length === 0) {
            get().addToast('info', 'Test SNMP Trap Dispatched', `Sent to ${r.sent} of ${r.total}${resolving}`);
          } else {
            get().addToast(
              r.sent > 0 || pending.length > 0 ? 'warning' : 'error',
              r.sent > 0 ? 'Test SNMP Trap Partly Sent' : 'Test SNMP Trap Not Sent',
              `Sent to ${r.sent} of ${r.total}: ${failures.join('; ')}${resolving}`,
            );
          }
        } catch (err) {
          get().handleBackendError('Send Test Trap Failed', err);
        }
      },

      selectPlaybook: async (id, scenarioId, scenarioName) => {
        const view = await viewOp('Load Playbook Failed', 'SelectPlaybook', id, scenarioId);
        if (view) get().addToast('info', 'Playbook Loaded', scenarioName);
        return view !== null;
      },

      controlPlaybook: async (id, action) => {
        await viewOp('Playbook Control Failed', 'ControlPlaybook', id, action);
      },

      setPhysicsConfig: async (id, cfg) => {
        await viewOp('Physics & Chaos Update Failed', 'SetPhysicsConfig', id, cfg);
      },

      cancelCountdown: async (id) => {
        await viewOp('Cancel Countdown Error', 'CancelCountdown', id);
      },

      abortSelfTest: async (id) => {
        await viewOp('Cancel Self-Test Error', 'AbortSelfTest', id);
      },

      abortCalibration: async (id) => {
        await viewOp('Cancel Calibration Error', 'AbortCalibration', id);
      },

      setUtilityPresent: async (id, present) => {
        await viewOp('Utility Toggle Error', 'SetUtilityPresent', id, present);
      },

      setFailNextTest: async (id, fail) => {
        await viewOp('Self-Test Setting Error', 'SetFailNextTest', id, fail);
      },

      applyNetworkConfig: async (id, draft, startIfStopped) => {
        const faults = findInstance(id)?.snmpConfig?.faults;
        const payload = listenerPayload(draft, faults);
        get().setPendingDraft(id, null);
        try {
          const view = await quietly(async () => {
            let v = await bridge.call<InstanceView>('UpdateNetworkConfig', id, payload);
            get().updateInstance(v);
            if (startIfStopped && v.snmpState === 'Stopped') {
              v = await bridge.call<InstanceView>('StartInstance', id);
              get().updateInstance(v);
            }
            return v;
          });
          if (view.snmpState === 'Port Error') {
            get().addToast('error', listenerErrorTitle(view), view.snmpError ?? '');
          } else {
            const title =
              view.snmpState === 'Running' ? `Listener Applied & Running on ${view.name}` : `Configuration Saved on ${view.name}`;
            get().addToast(
              'success',
              title,
              `UDP :${portNumber(view.snmpConfig?.port)} • Version: ${view.snmpConfig?.versionMode ?? ''} (${view.snmpState})`,
            );
          }
          return true;
        } catch (err) {
          await failAfterReload('Network Listener Update Failed', err, id);
          // The draft was not applied: it stays pending, exactly as the badge
          // of a still dirty draft says, so a later start sends it.
          const now = findInstance(id)?.snmpConfig;
          if (now && isListenerDirty(draft, now)) get().setPendingDraft(id, listenerPayload(draft, now.faults));
          return false;
        }
      },

      setFaultConfig: async (id, faults) => {
        await viewOp('Network Fault Injection Error', 'SetFaultConfig', id, faults);
      },

      updateMqttConfig: async (id, cfg) => {
        try {
          const view = await bridge.call<InstanceView>('UpdateMQTTConfig', id, cfg);
          get().updateInstance(view);
          get().addToast(
            'success',
            'Cloud MQTTS Settings Saved',
            cfg.enabled ? `Publishing to ${cfg.brokerUrl}` : 'MQTTS telemetry disabled',
          );
          return true;
        } catch (err) {
          await get().reloadRack();
          get().handleBackendError('Cloud MQTTS Configuration Error', err);
          return false;
        }
      },

      refreshLocalAddresses: async () => {
        try {
          set({ localAddresses: (await bridge.call<LocalAddress[] | null>('ListLocalAddresses')) ?? [] });
        } catch (err) {
          get().handleBackendError('List Network Interfaces Failed', err);
        }
      },

      loadShellInfo: async () => {
        const known = get().nativeDialogs;
        if (known !== null) return known;
        let native = false;
        try {
          native = (await bridge.call<ShellInfo | null>('GetShellInfo'))?.nativeDialogs === true;
        } catch {
          // Without an answer the page uses the browser's own file picker, which works everywhere.
        }
        set({ nativeDialogs: native });
        return native;
      },

      setInstanceMib: async (id, module, phases) => {
        const view = await viewOp('Switch Active MIB Failed', 'SetInstanceMIB', id, module, phases);
        if (view) {
          get().addToast(
            'success',
            'Active MIB Profile Updated',
            switchedDetail(view.name, view.mibModule || module, view.phases || phases, view.oidCount ?? 0),
          );
        }
      },

      importWalkFileDialog: async (id) => {
        let summary: WalkImportSummary | null;
        try {
          summary = await bridge.call<WalkImportSummary | null>('ImportSNMPWalkFileDialog', id);
        } catch (err) {
          get().handleBackendError('Import .snmpwalk Dump Failed', err);
          return;
        }
        if (!summary) return; // the user cancelled the dialog
        await afterWalkImport('Imported .snmpwalk Hardware Dump', summary);
      },

      importWalkFileText: async (id, fileName, read) => {
        let summary: WalkImportSummary;
        try {
          summary = await bridge.call<WalkImportSummary>('ImportSNMPWalkFileText', id, fileName, await read());
        } catch (err) {
          get().handleBackendError('Import .snmpwalk Dump Failed', err);
          return;
        }
        await afterWalkImport('Imported .snmpwalk Hardware Dump', summary);
      },

      importWalkText: async (id, text) => {
        if (text.trim() === '') return false;
        let summary: WalkImportSummary;
        try {
          summary = await bridge.call<WalkImportSummary>('ImportSNMPWalkText', id, text);
        } catch (err) {
          get().handleBackendError('Import .snmpwalk Text Failed', err);
          return false;
        }
        await afterWalkImport('Imported .snmpwalk Dump Text', summary);
        return true;
      },

      saveProfile: async (profile) => {
        let saved: { path: string; warning?: string };
        try {
          saved = await bridge.call<{ path: string; warning?: string }>('SaveProfile', profile);
        } catch (err) {
          get().handleBackendError('Save YAML Profile Failed', err);
          return false;
        }
        try {
          set({ mibSnapshot: await bridge.call<MIBSnapshot>('GetMIBCatalogue') });
        } catch {
          // The file is written; the next refresh shows it.
        }
        set({ oidRefreshTick: get().oidRefreshTick + 1 });
        if (saved?.warning) {
          get().addToast('warning', 'Saved YAML Profile Mapping', `${saved.warning}: ${saved.path}`);
        } else {
          get().addToast('success', 'Saved YAML Profile Mapping', String(saved?.path ?? ''));
        }
        return true;
      },

      setOidOverride: async (id, oid, value, override) => {
        try {
          await bridge.call('SetManualOIDOverride', id, oid, value, override);
        } catch (err) {
          get().handleBackendError('Manual OID Override Error', err);
          return false;
        }
        set({ oidRefreshTick: get().oidRefreshTick + 1 });
        get().addToast('info', override ? 'Manual OID Override Applied' : 'Manual OID Override Cleared', oid);
        return true;
      },

      clearSaved: async (id, what) => {
        const title = what === 'overrides' ? 'Manual OID Overrides Cleared' : 'Imported Walk Cleared';
        const view = await viewOp(
          what === 'overrides' ? 'Clear Overrides Failed' : 'Clear Imported Walk Failed',
          what === 'overrides' ? 'ClearManualOverrides' : 'ClearImportedWalk',
          id,
        );
        if (!view) return;
        set({ oidRefreshTick: get().oidRefreshTick + 1 });
        get().addToast('info', title, view.name);
      },

      clearInspector: async () => {
        try {
          await bridge.call('ClearInspectorEvents');
          set({ inspectorEvents: [] });
        } catch (err) {
          get().handleBackendError('Clear Packet Inspector Failed', err);
        }
      },
    };
  });
}
