// Values pasted into a terminal: every one quoted so that spaces, quotes, `$`,
// backticks and globs reach the command as typed and never run anything.

export type Shell = 'posix' | 'powershell';

// Words that need no quotes: in POSIX shells, and in PowerShell (where "," makes
// an array, "@" splats and "$", "`", "(" and ";" are special too).
const POSIX_PLAIN = /^[A-Za-z0-9_@%+=:,./-]+$/;
const POWERSHELL_PLAIN = /^[A-Za-z0-9_.:/][A-Za-z0-9_.:/=+-]*$/;

/** One word for bash, zsh or sh: single quotes, a quote inside written as '\''. */
export function posixQuote(value: string): string {
  if (POSIX_PLAIN.test(value)) return value;
  return `'${value.replace(/'/g, `'\\''`)}'`;
}

/**
 * One word for PowerShell: single quotes (no expansion inside), a quote
 * inside doubled; PowerShell also takes the typographic single quotes as
 * quotes, so those are doubled too.
 */
export function powershellQuote(value: string): string {
  if (POWERSHELL_PLAIN.test(value)) return value;
  return `'${value.replace(/['\u2018\u2019\u201a\u201b]/g, '$&$&')}'`;
}

export function quoteFor(shell: Shell): (value: string) => string {
  return shell === 'powershell' ? powershellQuote : posixQuote;
}

/** The shell a command copied on this machine is pasted into. */
export function clientShell(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): Shell {
  return /Windows/i.test(userAgent) ? 'powershell' : 'posix';
}

/**
 * One word of a Net-SNMP configuration file (snmptrapd.conf): double quotes,
 * a quote or backslash inside escaped with a backslash, as its reader takes them.
 */
export function netSnmpConfQuote(value: string): string {
  if (POSIX_PLAIN.test(value)) return value;
  return `"${value.replace(/[\\"]/g, '\\$&')}"`;
}
