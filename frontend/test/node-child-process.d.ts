// The one Node module the page's tests use (a real shell for the copied
// commands); the page itself never runs in Node, so it has no Node types.
declare module 'node:child_process' {
  export function execFileSync(
    file: string,
    args: string[],
    options: { encoding: 'utf8'; stdio?: string[] },
  ): string;
}
