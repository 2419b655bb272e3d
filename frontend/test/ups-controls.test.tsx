// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpsControls } from '../src/components/UpsControls';
import type { ControlsView } from '../src/types';
import { view } from './fakes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: Root;
let posted: { op: string; args: unknown[] }[];
beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
  posted = [];
  // The page's bridge posts each operation; every one answers with the view.
  vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
    posted.push({ op: decodeURIComponent(url.split('/').pop()!), args: JSON.parse(String(init.body)) });
    return new Response(JSON.stringify(view('ups-01')), { status: 200 });
  });
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
  vi.unstubAllGlobals();
});

const idle: ControlsView = { countdown: null, selfTest: null, calibration: null, utilityPresent: true, failNextTest: false };
const render = (controls: ControlsView | undefined) => act(() => root.render(<UpsControls id="ups-01" controls={controls} />));
const button = (name: string) => [...host.querySelectorAll('button')].find((b) => (b.getAttribute('aria-label') ?? b.textContent) === name);
const click = (b: HTMLButtonElement | undefined) =>
  act(async () => {
    b!.click();
  });

describe('UPS controls', () => {
  it('shows a running countdown with a Cancel that stops it', async () => {
    for (const [kind, title] of [['shutdown', 'Shutdown'], ['startup', 'Startup'], ['reboot', 'Reboot'], ['sleep', 'Sleep']]) {
      render({ ...idle, countdown: { kind, remaining: 42 } });
      expect(host.querySelector('[data-testid="countdown"]')!.textContent).toContain(`${title} in 42s`);
    }
    await click(button('Cancel'));
    expect(posted).toEqual([{ op: 'CancelCountdown', args: ['ups-01'] }]);
    render(idle);
    expect(host.querySelector('[data-testid="countdown"]')).toBeNull();
    expect(button('Cancel')).toBeUndefined();
  });

  it('shows a running self-test, which a countdown Cancel does not touch, with its own Cancel', async () => {
    render({ ...idle, selfTest: { state: 'running', remaining: 7 } });
    expect(host.querySelector('[data-testid="self-test"]')!.textContent).toBe('Self-test running • 7s');
    expect(button('Cancel')).toBeUndefined();
    await click(button('Cancel the self-test'));
    expect(posted).toEqual([{ op: 'AbortSelfTest', args: ['ups-01'] }]);
    render(idle);
    expect(host.textContent).toContain('No countdown or self-test running.');
  });

  it('shows a runtime calibration under way with its own Cancel', async () => {
    render({ ...idle, calibration: { charge: 87 } });
    expect(host.querySelector('[data-testid="calibration"]')!.textContent).toBe('Runtime calibration • 87% → 25%');
    expect(host.textContent).not.toContain('No countdown or self-test running.');
    await click(button('Cancel the runtime calibration'));
    expect(posted).toEqual([{ op: 'AbortCalibration', args: ['ups-01'] }]);
    render(idle);
    expect(host.querySelector('[data-testid="calibration"]')).toBeNull();
  });

  it('toggles the utility and the next self-test failing', async () => {
    render(idle);
    expect(button('Utility present')!.getAttribute('aria-checked')).toBe('true');
    expect(button('Fail the next self-test')!.getAttribute('aria-checked')).toBe('false');
    await click(button('Utility present'));
    await click(button('Fail the next self-test'));
    render({ ...idle, utilityPresent: false, failNextTest: true });
    await click(button('Utility present'));
    await click(button('Fail the next self-test'));
    expect(posted).toEqual([
      { op: 'SetUtilityPresent', args: ['ups-01', false] },
      { op: 'SetFailNextTest', args: ['ups-01', true] },
      { op: 'SetUtilityPresent', args: ['ups-01', true] },
      { op: 'SetFailNextTest', args: ['ups-01', false] },
    ]);
  });

  it('shows nothing for a program whose views carry no controls', () => {
    render(undefined);
    expect(host.innerHTML).toBe('');
  });
});
