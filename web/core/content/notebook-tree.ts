// The notebook tree as a flat list for pickers: each notebook once, with its depth.

export interface TreeNotebook {
  id: number | string;
  name: string;
  parent_id?: number | string | null;
  sort_order?: number | null;
}

export interface FlatNotebook<T extends TreeNotebook> {
  notebook: T;
  depth: number;
}

const collator = new Intl.Collator();

/** Depth-first in sort order; notebooks the walk cannot reach (e.g. a missing parent) follow at depth 0. */
export function flattenNotebookTree<T extends TreeNotebook>(notebooks: readonly T[]): FlatNotebook<T>[] {
  const groups = new Map<string, T[]>();
  const keyOf = (id: number | string | null | undefined): string => (id == null ? '' : `#${String(id)}`);
  for (const notebook of notebooks) {
    const key = keyOf(notebook.parent_id);
    const group = groups.get(key);
    if (group) group.push(notebook);
    else groups.set(key, [notebook]);
  }
  for (const group of groups.values()) {
    group.sort((a, b) => (a.sort_order ?? 0) - (b.sort_order ?? 0) || collator.compare(a.name, b.name));
  }
  const out: FlatNotebook<T>[] = [];
  const visited = new Set<T>();
  // An explicit stack: a parent cycle or a very deep tree must not overflow the call stack.
  const stack: FlatNotebook<T>[] = [...(groups.get('') ?? [])].reverse().map((notebook) => ({ notebook, depth: 0 }));
  while (stack.length) {
    const entry = stack.pop() as FlatNotebook<T>;
    if (visited.has(entry.notebook)) continue;
    visited.add(entry.notebook);
    out.push(entry);
    const children = groups.get(keyOf(entry.notebook.id)) ?? [];
    for (let i = children.length - 1; i >= 0; i -= 1) stack.push({ notebook: children[i] as T, depth: entry.depth + 1 });
  }
  for (const notebook of notebooks) {
    if (!visited.has(notebook)) {
      visited.add(notebook);
      out.push({ notebook, depth: 0 });
    }
  }
  return out;
}
