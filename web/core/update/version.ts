/** Major, minor and patch of a version text; a missing or unreadable part counts 0. */
export function parseVersion(text: string): [number, number, number] {
  const body = text.trim().replace(/^[vV]/, '');
  const parts = body.split('.');
  const read = (i: number): number => {
    const part = parts[i];
    return part !== undefined && /^\d+$/.test(part) ? parseInt(part, 10) : 0;
  };
  return [read(0), read(1), read(2)];
}

/** True when version a is newer than b; equal versions are not newer. */
export function isNewerVersion(a: string, b: string): boolean {
  const x = parseVersion(a);
  const y = parseVersion(b);
  for (let i = 0; i < 3; i++) {
    if ((x[i] as number) > (y[i] as number)) return true;
    if ((x[i] as number) < (y[i] as number)) return false;
  }
  return false;
}
