// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { NetworkTab } from '../src/tabs/NetworkTab';
import { view } from './fakes';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

describe('tab 2', () => {
  it('shows the passphrases in the test command exactly while the keys are shown', () => {
    act(() => root.render(<NetworkTab view={view('a')} />));
    const command = () => host.querySelector('[data-testid="quick-cli"]')!.textContent;
    const toggle = () => [...host.querySelectorAll('button')].find((b) => /Show Keys|Hide Keys/.test(b.textContent ?? ''))!;
    expect(command()).toContain("-A '***' -x AES -X '***'");
    act(() => toggle().click());
    expect(toggle().textContent).toBe('Hide Keys');
    expect(command()).toContain("-A 'GlimTorq60817?' -x AES -X VendKops39052%");
    expect(host.querySelector<HTMLInputElement>('input[type="text"][value="GlimTorq60817?"]')).not.toBeNull();
    act(() => toggle().click());
    expect(command()).toContain("-A '***' -x AES -X '***'");
  });
});
