/** Whether the program runs on Windows, told by its data folder's path (C:\..., \\server\...) since it does not say. */
export function programOnWindows(baseDir: string | undefined): boolean {
  return /^([A-Za-z]:[\\/]|\\\\)/.test(baseDir ?? '');
}
