import { describe, expect, it, vi } from 'vitest';
import { type MenuDeps, menuAction, runMenuAction } from './menu-actions';

function deps(notebooks: string[] = ['nb-1', 'nb-2']) {
  const calls: unknown[][] = [];
  const record =
    (name: string) =>
    (...args: unknown[]): void => {
      calls.push([name, ...args]);
    };
  const d: MenuDeps = {
    firstNotebookId: () => notebooks[0] ?? null,
    createNote: vi.fn(async (notebookId: string, options: { title: string; type: string }) => {
      calls.push(['createNote', notebookId, options]);
      return { id: 'n-new' };
    }),
    selectNote: vi.fn(async (id: string) => {
      calls.push(['selectNote', id]);
    }),
    setModule: record('setModule'),
    toggleFocus: record('toggleFocus'),
    navigate: record('navigate'),
    dispatch: record('dispatch'),
    newTodoTitle: () => 'New to-do list',
  };
  return { d, calls };
}

describe('native menu ids', () => {
  it.each<[string, string[], unknown[][]]>([
    ['new_note', ['nb-1', 'nb-2'], [['createNote', 'nb-1', { title: '', type: 'note' }], ['setModule', 'note'], ['selectNote', 'n-new']]],
    ['new_note', [], []],
    ['new_todo', ['nb-1'], [['createNote', 'nb-1', { title: 'New to-do list', type: 'todo' }], ['setModule', 'task'], ['selectNote', 'n-new']]],
    ['new_todo', [], []],
    ['toggle_focus', [], [['toggleFocus']]],
    ['goto_note', [], [['setModule', 'note']]],
    ['goto_mail', [], [['setModule', 'mail']]],
    ['goto_task', [], [['setModule', 'task']]],
    ['goto_attach', [], [['setModule', 'attach']]],
    ['goto_calendar', [], [['navigate', '/calendar', undefined]]],
    ['open_settings', [], [['navigate', '/settings', undefined]]],
    ['about', [], [['navigate', '/settings', { tab: 'about' }]]],
    ['export_pdf', [], [['dispatch', 'tavrin:open-pdf']]],
    ['open_ai', [], [['dispatch', 'tavrin:open-ai']]],
    ['open_ocr', [], [['dispatch', 'tavrin:open-ocr']]],
    ['open_scan', [], [['dispatch', 'tavrin:open-scan']]],
    ['quit', [], []],
    ['goto_calendar ', [], []],
    ['toString', [], []],
    ['__proto__', [], []],
  ])('%s with notebooks %j', async (id, notebooks, expected) => {
    const { d, calls } = deps(notebooks);
    await runMenuAction(id, d);
    expect(calls).toEqual(expected);
  });

  it.each([[undefined], [null], [7], [{ id: 'goto_mail' }]])('a detail %j that is not a text does nothing', async (detail) => {
    const { d, calls } = deps();
    await runMenuAction(detail, d);
    expect(calls).toEqual([]);
    expect(menuAction(detail)).toBeNull();
  });

  it('a failed creation switches nothing', async () => {
    const { d, calls } = deps();
    d.createNote = async () => {
      throw new Error('refused');
    };
    await expect(runMenuAction('new_note', d)).rejects.toThrow('refused');
    expect(calls).toEqual([]);
  });
});
