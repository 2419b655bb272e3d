import type { InspectorEvent, ToastTone } from '../types';

/** Summary prefix of the backend's event for a save of rack.json that failed. */
export const SAVE_FAILED_PREFIX = 'rack.json could not be saved: ';

/**
 * The toast for one of the rack's save events: a failing save (the backend
 * raises it once per distinct reason) is an error with the reason as detail;
 * the first save that works again is a success. Other events give null.
 */
export function rackSaveToast(e: InspectorEvent): [ToastTone, string, string | undefined] | null {
  if (e.category !== 'RACK' || e.operation !== 'SAVE') return null;
  if (e.summary.startsWith(SAVE_FAILED_PREFIX)) {
    return ['error', 'Rack not saved', e.summary.slice(SAVE_FAILED_PREFIX.length)];
  }
  return ['success', e.summary, undefined];
}
