import { useStore } from 'zustand';
import { httpBridge } from './bridge';
import { createPageStore, type PageState } from './store';

/** The page's one store; components read slices of it and call its actions. */
export const pageStore = createPageStore(httpBridge);

export function usePage<T>(selector: (s: PageState) => T): T {
  return useStore(pageStore, selector);
}

/** Actions never change, so components may take them without subscribing. */
export const actions = (): PageState => pageStore.getState();
