import { useStore } from 'zustand';
import { httpBridge } from './bridge';
import { createPageStore, type PageState } from './store';
import { createMibTabStore, type MibTabState } from './mibTabStore';

/** The page's one store; components read slices of it and call its actions. */
export const pageStore = createPageStore(httpBridge);

export function usePage<T>(selector: (s: PageState) => T): T {
  return useStore(pageStore, selector);
}

/** Actions never change, so components may take them without subscribing. */
export const actions = (): PageState => pageStore.getState();

/** Tab 3's own state (table, editor, paste panel); kept while other tabs are shown. */
export const mibTabStore = createMibTabStore(httpBridge);

export function useMibTab<T>(selector: (s: MibTabState) => T): T {
  return useStore(mibTabStore, selector);
}

export const mibTab = (): MibTabState => mibTabStore.getState();
