import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { agentConfig } from './fakes';
import { quickCliCommand } from '../src/lib/network';
import { clientShell, posixQuote, powershellQuote } from '../src/lib/shellQuote';

// Values a lab really holds, and values that break or exploit an unquoted paste.
const AWKWARD = [
  'lab ro',
  'x$(echo INJECTED >&2)',
  '`echo INJECTED >&2`',
  "it's",
  "''",
  'a"b"c',
  '$HOME',
  '${IFS}',
  'tab\there',
  'semi;colon',
  'pipe|amp&',
  '*',
  '[::1]',
  '~root',
  '#hash',
  '!bang',
  'back\\slash',
  'new\nline',
  '-x',
  'Grün €',
  '',
];

/** Runs the copied command in a real shell with `snmpwalk` standing in as a function that prints its arguments. */
function argsInShell(shell: string, command: string): string[] {
  const script = `snmpwalk() { for a in "$@"; do printf '%s\\0' "$a"; done; }\n${command}\n`;
  const out = execFileSync(shell, ['-c', script], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  return out.split('\0').slice(0, -1);
}

describe('copied commands are shell-safe', () => {
  it.each(AWKWARD)('the community %j reaches snmpwalk as one argument in bash and sh', (community) => {
    const command = quickCliCommand(agentConfig('a', { versionMode: 'v2c', readCommunity: community }), true);
    for (const shell of ['bash', 'sh']) {
      const args = argsInShell(shell, command);
      // An empty community falls back to the default one.
      expect(args).toEqual(['-v2c', '-c', community || 'qorvix', '127.0.0.1:1161', '1.3.6.1.2.1.33']);
    }
  });

  it.each(AWKWARD.filter((p) => p !== ''))('the passphrase %j reaches snmpwalk unchanged', (pass) => {
    const draft = agentConfig('a', { versionMode: 'v3' });
    draft.v3 = { ...draft.v3, authPassphrase: pass, privPassphrase: `${pass}!priv`, username: pass };
    const args = argsInShell('bash', quickCliCommand(draft, true));
    expect(args[args.indexOf('-A') + 1]).toBe(pass);
    expect(args[args.indexOf('-X') + 1]).toBe(`${pass}!priv`);
    expect(args[args.indexOf('-u') + 1]).toBe(pass);
  });

  it('leaves plain words alone and quotes the rest', () => {
    expect(posixQuote('qorvix')).toBe('qorvix');
    expect(posixQuote("it's")).toBe("'it'\\''s'");
    expect(posixQuote('')).toBe("''");
  });

  it.each([
    ['qorvix', 'qorvix'],
    ['lab ro', "'lab ro'"],
    ['x$(echo INJECTED)', "'x$(echo INJECTED)'"],
    ["it's", "'it''s'"],
    ['it\u2019s', "'it\u2019\u2019s'"],
    ['a,b', "'a,b'"],
    ['@args', "'@args'"],
    ['`whoami`', "'`whoami`'"],
    ['', "''"],
    ['[::1]:1161', "'[::1]:1161'"],
  ])('PowerShell takes %j as %s', (value, quoted) => {
    expect(powershellQuote(value)).toBe(quoted);
  });

  it('quotes for PowerShell on Windows and for POSIX shells elsewhere', () => {
    expect(clientShell('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120')).toBe('powershell');
    expect(clientShell('Mozilla/5.0 (X11; Linux x86_64) Chrome/120')).toBe('posix');
    expect(clientShell('Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)')).toBe('posix');
  });
});
