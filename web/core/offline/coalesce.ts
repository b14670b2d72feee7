// How a new queued operation combines with the operations already queued for the same target.
// Pure: the queue applies the plan inside one transaction.

import type { NoteOpKind } from '../stores/notes/types';

export interface QueuedOp {
  id?: number;
  op: NoteOpKind;
  data: Record<string, unknown>;
}

export interface CoalescePlan<T extends QueuedOp> {
  /** Queue ids to remove. */
  remove: number[];
  /** Existing operations to rewrite (same queue id, new data). */
  rewrite: T[];
  /** The operation to append, if any. */
  add: T | null;
}

/**
 * `existing` are the queued operations of one note (or notebook) in queue order.
 * - delete while a create is queued: everything goes, nothing is added (never reached the server);
 * - update while a create is queued: merged into the create's data;
 * - update otherwise: merged into the queued update, else appended;
 * - create, or delete without a queued create: replaces queued operations of the same kind and is
 *   appended (queued updates stay ahead of a delete).
 */
export function planCoalesce<T extends QueuedOp>(existing: readonly T[], incoming: T): CoalescePlan<T> {
  const ids = (ops: readonly T[]): number[] => ops.flatMap((op) => (op.id === undefined ? [] : [op.id]));
  const create = existing.find((op) => op.op === 'create');
  if (incoming.op === 'delete' && create) {
    return { remove: ids(existing), rewrite: [], add: null };
  }
  if (incoming.op === 'update') {
    const target = create ?? existing.find((op) => op.op === 'update');
    if (target) {
      return { remove: [], rewrite: [{ ...target, data: { ...target.data, ...incoming.data } }], add: null };
    }
    return { remove: [], rewrite: [], add: incoming };
  }
  return { remove: ids(existing.filter((op) => op.op === incoming.op)), rewrite: [], add: incoming };
}

/** Applies a plan to an in-memory list (the fallback queue when the database refuses writes). */
export function applyCoalesce<T extends QueuedOp>(queue: T[], existing: readonly T[], incoming: T, nextId: () => number): T[] {
  const plan = planCoalesce(existing, incoming);
  const removed = new Set(plan.remove);
  const rewritten = new Map(plan.rewrite.map((op) => [op.id, op]));
  const out = queue.filter((op) => op.id === undefined || !removed.has(op.id)).map((op) => (op.id !== undefined && rewritten.has(op.id) ? (rewritten.get(op.id) as T) : op));
  if (plan.add) out.push({ ...plan.add, id: nextId() });
  return out;
}
