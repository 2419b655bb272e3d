import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPageStore } from '../src/store';
import type { InspectorEvent } from '../src/types';
import { fakeBridge, firstLoadHandlers, rack, view } from './fakes';

function systemEvent(id: number, category: string, operation: string, summary: string): InspectorEvent {
  return { id, timestampUtc: '00:00:00.000', instanceId: '', instanceName: '', category, operation, summary };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('rack save events', () => {
  it('a failed save is an error toast with its reason, each event once; the recovery a success', async () => {
    const store = createPageStore(fakeBridge(firstLoadHandlers(rack([view('a')]))).bridge);
    await store.getState().loadInitial();
    const failed = systemEvent(7, 'RACK', 'SAVE', 'rack.json could not be saved: write temp rack.json: no space left on device');
    store.getState().setInspectorPaused(true);
    store.getState().handleTick({ events: [systemEvent(6, 'MIB', 'SWITCH', 'x'), failed] });
    store.getState().handleTick({ events: [failed] });
    store.getState().handleTick({ events: [systemEvent(8, 'RACK', 'LOAD', 'rack.json: something')] });
    expect(store.getState().toasts.map((t) => [t.tone, t.title, t.detail])).toEqual([
      ['error', 'Rack not saved', 'write temp rack.json: no space left on device'],
    ]);

    store.getState().handleTick({ events: [systemEvent(9, 'RACK', 'SAVE', 'rack.json is saved again')] });
    expect(store.getState().toasts.map((t) => [t.tone, t.title])).toEqual([
      ['error', 'Rack not saved'],
      ['success', 'rack.json is saved again'],
    ]);
  });
});
