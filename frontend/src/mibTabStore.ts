import { createStore, type StoreApi } from 'zustand/vanilla';
import type { Bridge } from './bridge';
import type { OIDNode, OIDTablePage } from './types';
import { OID_PAGE_SIZE } from './lib/oidTable';
import { newTarget, type MappingFields, type TargetDraft } from './lib/profileMapping';
import { shareStructure } from './lib/share';

/**
 * State of tab 3 that outlives switching tabs but not a page reload: the OID
 * table's filter, page and live-sync switch, the value being edited, the walk
 * paste panel and the profile mapping editor.
 */
export interface MibTabData {
  /** The instance the table state belongs to; another one starts over at the first page. */
  instanceId: string;
  /** The shown instance's filter; each instance keeps its own (`filters`). */
  filter: string;
  filters: Record<string, string>;
  offset: number;
  page: OIDTablePage | null;
  liveSync: boolean;
  editingOid: string | null;
  editText: string;
  pasteOpen: boolean;
  pasteText: string;
  editorOpen: boolean;
  editor: MappingFields | null;
  /** The targets as the editor filled them in when it opened. */
  editorShown: TargetDraft[][];
  /** Instance and module the editor was filled for; it closes when either changes. */
  editorKey: string;
  /** A profile just saved, with the instances that would take it on a refresh. */
  applyOffer: { module: string; names: string[] } | null;
}

export interface MibTabActions {
  /** Follows the shown instance: a different one brings back its own filter and resets paging, the page and any edit. */
  showInstance: (id: string) => void;
  setFilter: (filter: string) => void;
  setOffset: (offset: number) => void;
  setLiveSync: (on: boolean) => void;
  startEdit: (oid: string, text: string) => void;
  setEditText: (text: string) => void;
  stopEdit: () => void;
  setPasteOpen: (open: boolean) => void;
  setPasteText: (text: string) => void;
  openEditor: (fields: MappingFields, key: string) => void;
  closeEditor: () => void;
  setEditor: (patch: Partial<MappingFields>) => void;
  /** Changes target `target` of slider `index`. */
  setEditorTarget: (index: number, target: number, patch: Partial<TargetDraft>) => void;
  addEditorTarget: (index: number) => void;
  removeEditorTarget: (index: number, target: number) => void;
  setApplyOffer: (offer: MibTabData['applyOffer']) => void;
  /** The node of the shown instance's tree at `oid` (its MIB type), or null. */
  lookupNode: (oid: string) => Promise<OIDNode | null>;
  /**
   * Loads the current page. Only the answer to the newest request is taken,
   * so a slow answer for an old filter or page never replaces a newer one; a
   * failing load leaves the shown page as it is.
   */
  load: () => Promise<void>;
  /** True while a load is under way (the 1 s sync skips a beat instead of piling up requests). */
  loading: () => boolean;
}

export type MibTabState = MibTabData & MibTabActions;
export type MibTabStore = StoreApi<MibTabState>;

export function initialMibTabData(): MibTabData {
  return {
    instanceId: '',
    filter: '',
    filters: {},
    offset: 0,
    page: null,
    liveSync: true,
    editingOid: null,
    editText: '',
    pasteOpen: false,
    pasteText: '',
    editorOpen: false,
    editor: null,
    editorShown: [],
    editorKey: '',
    applyOffer: null,
  };
}

export function createMibTabStore(bridge: Bridge): MibTabStore {
  let issued = 0;
  let inFlight = 0;
  return createStore<MibTabState>()((set, get) => {
    const editTargets = (index: number, change: (list: TargetDraft[]) => TargetDraft[]) => {
      const cur = get().editor;
      if (!cur) return;
      const targets = cur.targets.slice();
      targets[index] = change(targets[index] ?? []);
      set({ editor: { ...cur, targets } });
    };
    return {
      ...initialMibTabData(),

      showInstance: (id) => {
        if (id !== get().instanceId) {
          set({ instanceId: id, filter: get().filters[id] ?? '', offset: 0, page: null, editingOid: null, editText: '' });
        }
      },
      setFilter: (filter) => set({ filter, filters: { ...get().filters, [get().instanceId]: filter }, offset: 0 }),
      setOffset: (offset) => set({ offset: Math.max(0, offset) }),
      setLiveSync: (liveSync) => set({ liveSync }),
      startEdit: (editingOid, editText) => set({ editingOid, editText }),
      setEditText: (editText) => set({ editText }),
      stopEdit: () => set({ editingOid: null, editText: '' }),
      setPasteOpen: (pasteOpen) => set({ pasteOpen }),
      setPasteText: (pasteText) => set({ pasteText }),
      openEditor: (editor, editorKey) =>
        set({ editorOpen: true, editor, editorShown: editor.targets.map((l) => l.map((t) => ({ ...t }))), editorKey }),
      closeEditor: () => set({ editorOpen: false }),
      setEditor: (patch) => {
        const cur = get().editor;
        if (cur) set({ editor: { ...cur, ...patch } });
      },
      setEditorTarget: (index, target, patch) => {
        editTargets(index, (list) => list.map((t, j) => (j === target ? { ...t, ...patch } : t)));
      },
      addEditorTarget: (index) => editTargets(index, (list) => [...list, newTarget(index)]),
      removeEditorTarget: (index, target) => editTargets(index, (list) => list.filter((_, j) => j !== target)),
      setApplyOffer: (applyOffer) => set({ applyOffer }),
      lookupNode: async (oid) => {
        const { instanceId } = get();
        const want = oid.trim().replace(/^\./, '');
        if (!instanceId || want === '') return null;
        try {
          const page = await bridge.call<OIDTablePage>('GetOIDTable', instanceId, want, 0, OID_PAGE_SIZE);
          return (page?.nodes ?? []).find((n) => n.oid.replace(/^\./, '') === want) ?? null;
        } catch {
          return null;
        }
      },

      load: async () => {
        const { instanceId, filter, offset } = get();
        if (!instanceId) return;
        const mine = ++issued;
        inFlight++;
        try {
          const page = await bridge.call<OIDTablePage>('GetOIDTable', instanceId, filter, offset, OID_PAGE_SIZE);
          if (mine !== issued || !page) return;
          const { page: prev, editingOid } = get();
          // Unchanged rows keep their identity, so only rows whose value moved re-render.
          const next = prev ? shareStructure(prev, page) : page;
          // An edited row that left the page (its tree was switched) cannot be
          // finished or cancelled any more; leaving it would hold the sync paused.
          const lost = editingOid !== null && !(next.nodes ?? []).some((n) => n.oid === editingOid);
          set(lost ? { page: next, editingOid: null, editText: '' } : { page: next });
        } catch {
          // The previous page stays.
        } finally {
          inFlight--;
        }
      },
      loading: () => inFlight > 0,
    };
  });
}
