// Longest common subsequence of two key lists, with a fixed rule for ties so that the same two
// documents always give the same hunks.

/** Index pairs [i, j] of equal keys, increasing in both; a tie passes over the left item first. */
export function lcsPairs(a: readonly string[], b: readonly string[]): [number, number][] {
  // Keys become small integers once, so the quadratic part compares numbers, not long texts.
  const ids = new Map<string, number>();
  const idOf = (key: string): number => {
    let id = ids.get(key);
    if (id === undefined) {
      id = ids.size;
      ids.set(key, id);
    }
    return id;
  };
  const x = Int32Array.from(a, idOf);
  const y = Int32Array.from(b, idOf);

  // A shared beginning is matched pair by pair by the walk anyway; only the rest needs the table.
  const pairs: [number, number][] = [];
  let start = 0;
  while (start < x.length && start < y.length && x[start] === y[start]) {
    pairs.push([start, start]);
    start += 1;
  }
  const n = x.length - start;
  const m = y.length - start;
  if (n === 0 || m === 0) return pairs;

  // L[i][j] = length of the LCS of x[start+i..] and y[start+j..], filled from the ends.
  const width = m + 1;
  const cells = (n + 1) * width;
  const table = Math.min(n, m) < 0xffff ? new Uint16Array(cells) : new Uint32Array(cells);
  for (let i = n - 1; i >= 0; i -= 1) {
    const xi = x[start + i];
    const row = i * width;
    const below = row + width;
    for (let j = m - 1; j >= 0; j -= 1) {
      if (xi === y[start + j]) table[row + j] = (table[below + j + 1] as number) + 1;
      else {
        const down = table[below + j] as number;
        const right = table[row + j + 1] as number;
        table[row + j] = down >= right ? down : right;
      }
    }
  }

  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (x[start + i] === y[start + j]) {
      pairs.push([start + i, start + j]);
      i += 1;
      j += 1;
    } else if ((table[(i + 1) * width + j] as number) >= (table[i * width + j + 1] as number)) {
      i += 1;
    } else {
      j += 1;
    }
  }
  return pairs;
}
