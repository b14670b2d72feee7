// What each native menu item does in the frame. The table is pure; `runMenuAction` carries it
// out against the frame's dependencies.
import type { ModuleId } from './modules';

export type MenuAction =
  | { kind: 'newNote'; type: 'note' | 'todo'; module: ModuleId }
  | { kind: 'toggleFocus' }
  | { kind: 'module'; module: ModuleId }
  | { kind: 'navigate'; path: string; state?: Record<string, unknown> }
  | { kind: 'event'; name: string };

export const OPEN_PDF_EVENT = 'tavrin:open-pdf';
export const OPEN_AI_EVENT = 'tavrin:open-ai';
export const OPEN_OCR_EVENT = 'tavrin:open-ocr';
export const OPEN_SCAN_EVENT = 'tavrin:open-scan';
export const MENU_EVENT = 'tavrin:menu';

const TABLE: Readonly<Record<string, MenuAction>> = {
  new_note: { kind: 'newNote', type: 'note', module: 'note' },
  new_todo: { kind: 'newNote', type: 'todo', module: 'task' },
  toggle_focus: { kind: 'toggleFocus' },
  goto_note: { kind: 'module', module: 'note' },
  goto_mail: { kind: 'module', module: 'mail' },
  goto_task: { kind: 'module', module: 'task' },
  goto_attach: { kind: 'module', module: 'attach' },
  goto_calendar: { kind: 'navigate', path: '/calendar' },
  open_settings: { kind: 'navigate', path: '/settings' },
  about: { kind: 'navigate', path: '/settings', state: { tab: 'about' } },
  export_pdf: { kind: 'event', name: OPEN_PDF_EVENT },
  open_ai: { kind: 'event', name: OPEN_AI_EVENT },
  open_ocr: { kind: 'event', name: OPEN_OCR_EVENT },
  open_scan: { kind: 'event', name: OPEN_SCAN_EVENT },
};

/** The action of a menu item id; unknown ids (and non-texts) have none. */
export function menuAction(id: unknown): MenuAction | null {
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(TABLE, id) ? (TABLE[id] as MenuAction) : null;
}

export interface MenuDeps {
  /** Id of the first notebook of the notes store, or null without one. */
  firstNotebookId(): string | null;
  createNote(notebookId: string, options: { title: string; type: string }): Promise<{ id: string }>;
  selectNote(id: string): Promise<void>;
  setModule(module: ModuleId): void;
  toggleFocus(): void;
  navigate(path: string, state?: Record<string, unknown>): void;
  dispatch(name: string): void;
  /** Title of a new to-do list in the current language. */
  newTodoTitle(): string;
  /** Puts the caret into the title of a new note, once its editor shows. */
  focusNewNote?(id: string): void;
}

/** Carries out a menu item; resolves once a note it creates is selected. */
export async function runMenuAction(id: unknown, deps: MenuDeps): Promise<void> {
  const action = menuAction(id);
  if (!action) return;
  switch (action.kind) {
    case 'newNote': {
      const notebookId = deps.firstNotebookId();
      if (notebookId === null) return;
      const title = action.type === 'todo' ? deps.newTodoTitle() : '';
      const note = await deps.createNote(notebookId, { title, type: action.type });
      deps.setModule(action.module);
      await deps.selectNote(note.id);
      if (action.type === 'note') deps.focusNewNote?.(note.id);
      return;
    }
    case 'toggleFocus':
      deps.toggleFocus();
      return;
    case 'module':
      deps.setModule(action.module);
      return;
    case 'navigate':
      deps.navigate(action.path, action.state);
      return;
    case 'event':
      deps.dispatch(action.name);
      return;
  }
}
