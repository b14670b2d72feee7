import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import type { NoteOp } from '../stores/notes/types';
import { planCoalesce } from './coalesce';
import { createOfflineDb } from './db';

const op = (kind: NoteOp['op'], data: Record<string, unknown> = {}): NoteOp => ({ noteId: 'n1', op: kind, data, createdAt: 1 });

/** Queues the steps one by one through the database and returns what is left, in queue order. */
async function queueAll(steps: NoteOp[]): Promise<{ op: string; data: Record<string, unknown> }[]> {
  const db = createOfflineDb({ factory: () => new IDBFactory() });
  for (const step of steps) await db.queueNoteOp(step);
  return (await db.listNoteOps()).map(({ op: kind, data }) => ({ op: kind, data }));
}

describe('queue coalescing', () => {
  it.each([
    ['create, update, delete: nothing reaches the server', [op('create', { title: 'a' }), op('update', { title: 'b' }), op('delete')], []],
    ['update then update: one update with both fields', [op('update', { title: 't' }), op('update', { content: 'c', updated_at: 5 })], [{ op: 'update', data: { title: 't', content: 'c', updated_at: 5 } }]],
    ['newer values win in a merged update', [op('update', { title: 'old' }), op('update', { title: 'new' })], [{ op: 'update', data: { title: 'new' } }]],
    ['update into a queued create', [op('create', { title: 'a', content: '' }), op('update', { content: 'x', updated_at: 9 })], [{ op: 'create', data: { title: 'a', content: 'x', updated_at: 9 } }]],
    ['update then delete of a server note: the update stays ahead', [op('update', { title: 't' }), op('delete')], [{ op: 'update', data: { title: 't' } }, { op: 'delete', data: {} }]],
    ['delete twice: one delete', [op('delete'), op('delete')], [{ op: 'delete', data: {} }]],
    ['delete then update: the update follows the delete', [op('delete'), op('update', { title: 't' })], [{ op: 'delete', data: {} }, { op: 'update', data: { title: 't' } }]],
  ] as const)('%s', async (_name, steps, expected) => {
    expect(await queueAll(steps.map((s) => ({ ...s })) as NoteOp[])).toEqual(expected);
  });

  it('keeps operations of other notes apart', async () => {
    const db = createOfflineDb({ factory: () => new IDBFactory() });
    await db.queueNoteOp(op('create', { title: 'a' }));
    await db.queueNoteOp({ ...op('update', { title: 'b' }), noteId: 'n2' });
    await db.queueNoteOp(op('delete'));
    expect((await db.listNoteOps()).map((o) => [o.noteId, o.op])).toEqual([['n2', 'update']]);
  });

  it('plans without touching operations it does not name', () => {
    const plan = planCoalesce([{ id: 3, op: 'update', data: { a: 1 } }], { op: 'create', data: {} });
    expect(plan).toEqual({ remove: [], rewrite: [], add: { op: 'create', data: {} } });
  });
});
