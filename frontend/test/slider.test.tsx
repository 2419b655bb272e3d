// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SliderCard } from '../src/components/SliderCard';
import { TELEMETRY_SLIDERS } from '../src/lib/sliders';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const spec = TELEMETRY_SLIDERS[0]; // input voltage, 0..280 V
let host: HTMLDivElement;
let root: Root;

beforeEach(() => {
  host = document.createElement('div');
  document.body.appendChild(host);
  root = createRoot(host);
});
afterEach(() => {
  act(() => root.unmount());
  host.remove();
});

function render(value: number, onCommit: (v: number) => Promise<unknown> | void) {
  act(() => root.render(<SliderCard spec={spec} value={value} onCommit={onCommit} onReset={() => {}} />));
}
const chip = () => host.querySelector('[data-testid="slider-value-1"]')!.textContent;
const range = () => host.querySelector<HTMLInputElement>('input[type="range"]')!;
function move(to: number) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    setter.call(range(), String(to));
    range().dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const fire = (target: EventTarget, type: string, init: KeyboardEventInit = {}) =>
  act(() => {
    target.dispatchEvent(type.startsWith('key') ? new KeyboardEvent(type, { bubbles: true, ...init }) : new Event(type, { bubbles: true }));
  });

describe('slider card', () => {
  it('ignores ticks while held and commits exactly once on release', async () => {
    let finish: () => void = () => {};
    const onCommit = vi.fn(() => new Promise<void>((r) => (finish = r)));
    render(230, onCommit);
    fire(range(), 'pointerdown');
    move(200);
    render(231, onCommit); // a tick arrives mid-drag
    move(190);
    expect(chip()).toBe('190 V');
    fire(window, 'pointerup');
    expect(onCommit.mock.calls).toEqual([[190]]);

    render(231, onCommit); // a tick from before the commit landed
    expect(chip()).toBe('190 V');
    await act(async () => finish());
    render(231, onCommit);
    expect(chip()).toBe('231 V');
    fire(window, 'pointerup');
    expect(onCommit).toHaveBeenCalledTimes(1);
  });

  it('commits after each value key release, not after other keys', () => {
    const onCommit = vi.fn();
    render(230, onCommit);
    fire(range(), 'keydown', { key: 'Tab' });
    fire(range(), 'keyup', { key: 'Tab' });
    expect(onCommit).not.toHaveBeenCalled();
    fire(range(), 'keydown', { key: 'ArrowRight' });
    move(231);
    render(225, onCommit);
    expect(chip()).toBe('231 V');
    fire(range(), 'keyup', { key: 'ArrowRight' });
    expect(onCommit.mock.calls).toEqual([[231]]);
  });

  it('takes the tone of the value and disables reset at the default', () => {
    render(0, vi.fn());
    expect(chip()).toBe('0 V');
    expect(host.firstElementChild!.className).toContain('red');
    render(230, vi.fn());
    expect(host.querySelector<HTMLButtonElement>('button[aria-label="Reset Input Voltage to default"]')!.disabled).toBe(true);
    expect(host.querySelector('button[aria-label="Reset Input Voltage to default"]')!.getAttribute('title')).toBe(
      'Reset to default (230 V)',
    );
  });
});

describe('slider judged as shown', () => {
  const battery = TELEMETRY_SLIDERS.find((x) => x.key === 'battery_voltage')!;
  const frequency = TELEMETRY_SLIDERS.find((x) => x.key === 'input_frequency')!;
  it.each([
    // [value shown, spec, value, tone, reset enabled]
    ['46.0 V from 46.04', battery, 46.04, 'amber', true],
    ['46.1 V from 46.06', battery, 46.06, 'blue', true],
    ['42.0 V from 42.04', battery, 42.04, 'red', true],
    ['50.0 Hz from 50.045', frequency, 50.045, 'blue', false],
    ['50.1 Hz from 50.05', frequency, 50.05, 'blue', true],
    ['230 V from 230.45', spec, 230.45, 'blue', false],
    ['195 V from 194.6', spec, 194.6, 'blue', true],
    ['0 V from 0.4', spec, 0.4, 'red', true],
  ] as const)('%s', (shownText, s, value, tone, resettable) => {
    const shown = shownText.split(' from ')[0];
    act(() => root.render(<SliderCard spec={s} value={value} onCommit={() => {}} onReset={() => {}} />));
    const chipEl = host.querySelector(`[data-testid="slider-value-${s.n}"]`)!;
    expect(chipEl.textContent).toBe(shown);
    expect(chipEl.className).toContain(tone === 'blue' ? 'text-blue' : tone === 'amber' ? 'text-amber' : 'text-red');
    expect(host.querySelector<HTMLButtonElement>(`button[aria-label="Reset ${s.label} to default"]`)!.disabled).toBe(!resettable);
  });
});

describe('slider commits', () => {
  it('sends one value at a time and ends on the newest released value', async () => {
    const pending: (() => void)[] = [];
    const onCommit = vi.fn(() => new Promise<void>((r) => pending.push(r)));
    render(230, onCommit);
    for (const v of [231, 232, 233]) {
      fire(range(), 'keydown', { key: 'ArrowRight' });
      move(v);
      fire(range(), 'keyup', { key: 'ArrowRight' });
    }
    expect(onCommit.mock.calls).toEqual([[231]]);
    await act(async () => pending.shift()!());
    expect(onCommit.mock.calls).toEqual([[231], [233]]);
    expect(chip()).toBe('233 V');
    await act(async () => pending.shift()!());
    expect(onCommit).toHaveBeenCalledTimes(2);
  });
});
