// Binds the rich-text editor to the shared document: its content lives in the document's
// "default" fragment, undo covers only this user's changes, and the other participants'
// cursors are drawn in their colours. The editor's own undo history must be off (the note
// schema's extension list already leaves it out). A note edited alone is bound to a local
// document, so this history is the only one in either case.
import { type Editor, Extension } from '@tiptap/core';
import { Plugin } from '@tiptap/pm/state';
import type { DecorationAttrs, EditorView } from '@tiptap/pm/view';
import {
  defaultDeleteFilter,
  defaultProtectedNodes,
  redoCommand,
  undoCommand,
  yCursorPlugin,
  ySyncPlugin,
  ySyncPluginKey,
  yUndoPlugin,
  yUndoPluginKey,
} from 'y-prosemirror';
import type { Awareness } from 'y-protocols/awareness';
import * as Y from 'yjs';
import { safePeerColor } from './peers';
import { RICH_TEXT_FRAGMENT } from './settings';

export interface CollabBindingOptions {
  /** The note's shared document; the binding does nothing without one. */
  doc: Y.Doc | null;
  /** The provider's awareness: without it no cursors are shared (a note edited alone). */
  awareness: Awareness | null;
}

declare module '@tiptap/core' {
  interface Commands<ReturnType> {
    collabBinding: {
      /** Undoes this user's last change in the shared document. */
      undo: () => ReturnType;
      /** Reapplies this user's last undone change. */
      redo: () => ReturnType;
    };
  }
}

interface PeerUser {
  name?: unknown;
  color?: unknown;
}

function peerName(user: PeerUser): string {
  return typeof user.name === 'string' && user.name !== '' ? user.name : 'Anonymous';
}

/** Another participant's caret with a name flag. Names and colours come from other pages: set as text and single properties only. */
export function buildPeerCursor(user: PeerUser): HTMLElement {
  const name = peerName(user);
  const color = safePeerColor(user.color, name);
  const caret = document.createElement('span');
  caret.className = 'tavrin-collab-caret';
  Object.assign(caret.style, {
    position: 'relative',
    marginLeft: '-1px',
    marginRight: '-1px',
    borderLeft: '1px solid',
    borderRight: '1px solid',
    borderColor: color,
    wordBreak: 'normal',
    pointerEvents: 'none',
  });
  const flag = document.createElement('span');
  flag.className = 'tavrin-collab-caret-name';
  Object.assign(flag.style, {
    position: 'absolute',
    top: '-1.45em',
    left: '-1px',
    padding: '0 4px',
    borderRadius: '3px 3px 3px 0',
    background: color,
    color: '#FFFFFF',
    fontSize: '11px',
    fontWeight: '600',
    lineHeight: 'normal',
    whiteSpace: 'nowrap',
    userSelect: 'none',
  });
  flag.textContent = name;
  // Word joiners keep the caret from breaking the line around it.
  caret.append('\u2060', flag, '\u2060');
  return caret;
}

/** Another participant's selection, tinted with their colour. */
export function peerSelectionAttrs(user: PeerUser): DecorationAttrs {
  const color = safePeerColor(user.color, peerName(user));
  return { class: 'tavrin-collab-selection', style: `background-color: ${color}33` };
}

interface StackEvent {
  stackItem: { meta: Map<unknown, unknown> };
}

/**
 * The undo plugin around an undo manager that outlives the plugin's views. The editor re-creates
 * its plugin views whenever a plugin is added or removed (the page's editor component does so
 * when it mounts), and the stock plugin stops its manager with the first view: from then on
 * nothing was recorded and undo did nothing. Here a view only attaches its own listeners.
 */
export function lastingUndoPlugin(undoManager: Y.UndoManager): Plugin {
  const base = yUndoPlugin({ undoManager });
  return new Plugin({
    ...base.spec,
    view: (view: EditorView) => {
      // The selection before a change goes with its stack item, and comes back with the undo.
      const added = ({ stackItem }: StackEvent): void => {
        const binding = ySyncPluginKey.getState(view.state)?.binding;
        if (binding) stackItem.meta.set(binding, yUndoPluginKey.getState(view.state)?.prevSel);
      };
      const popped = ({ stackItem }: StackEvent): void => {
        const binding = ySyncPluginKey.getState(view.state)?.binding;
        if (binding) binding.beforeTransactionSelection = stackItem.meta.get(binding) || binding.beforeTransactionSelection;
      };
      undoManager.on('stack-item-added', added);
      undoManager.on('stack-item-popped', popped);
      return {
        destroy: () => {
          undoManager.off('stack-item-added', added);
          undoManager.off('stack-item-popped', popped);
        },
      };
    },
  });
}

/** This user's history in the shared fragment: their own edits only, never loads or other people's changes. */
export function createUndoManager(fragment: Y.XmlFragment): Y.UndoManager {
  return new Y.UndoManager(fragment, {
    trackedOrigins: new Set([ySyncPluginKey]),
    deleteFilter: (item) => defaultDeleteFilter(item, defaultProtectedNodes),
    // Loading a note is marked as no history step.
    captureTransaction: (tr) => tr.meta.get('addToHistory') !== false,
  });
}

/**
 * Changes made within a moment of each other are one undo step, but a change that replaces a
 * selected range (Select-all + Backspace, typing over a selection, pasting over it) starts a
 * step of its own: otherwise undoing an accidental deletion right after typing would take the
 * typing away with it, and neither undo nor redo would bring the typed text back.
 */
export function rangeChangeStepPlugin(undoManager: Y.UndoManager): Plugin {
  return new Plugin({
    filterTransaction: (tr, state) => {
      if (tr.docChanged && !state.selection.empty && tr.getMeta(ySyncPluginKey) === undefined) undoManager.stopCapturing();
      return true;
    },
  });
}

/**
 * Edit ▸ Undo and Edit ▸ Redo of the window's menu run the engine's own editing commands, which
 * announce themselves as "historyUndo" and "historyRedo" input first: they are taken to this
 * history instead of the engine's, which knows nothing of the document.
 */
export function historyInputPlugin(editor: Pick<Editor, 'commands'>): Plugin {
  return new Plugin({
    props: {
      handleDOMEvents: {
        beforeinput: (_view, event) => {
          const type = (event as InputEvent).inputType;
          if (type !== 'historyUndo' && type !== 'historyRedo') return false;
          event.preventDefault();
          if (type === 'historyUndo') editor.commands.undo();
          else editor.commands.redo();
          return true;
        },
      },
    },
  });
}

interface CollabBindingStorage {
  undoManager: Y.UndoManager | null;
}

export const CollabBinding = Extension.create<CollabBindingOptions, CollabBindingStorage>({
  name: 'collabBinding',
  // Before the editor's other plugins, so that their key bindings do not take Mod-z first.
  priority: 1000,

  addOptions() {
    return { doc: null, awareness: null };
  },

  addStorage() {
    return { undoManager: null };
  },

  onDestroy() {
    this.storage.undoManager?.destroy();
    this.storage.undoManager = null;
  },

  addCommands() {
    // Undo changes the shared document, which updates the editor by itself: the command's
    // own transaction would then be stale, so it is never dispatched.
    return {
      undo:
        () =>
        ({ tr, state, dispatch }) => {
          tr.setMeta('preventDispatch', true);
          return undoCommand(state, dispatch) === true;
        },
      redo:
        () =>
        ({ tr, state, dispatch }) => {
          tr.setMeta('preventDispatch', true);
          return redoCommand(state, dispatch) === true;
        },
    };
  },

  addKeyboardShortcuts() {
    return {
      'Mod-z': () => this.editor.commands.undo(),
      'Shift-Mod-z': () => this.editor.commands.redo(),
      'Mod-y': () => this.editor.commands.redo(),
      // Russian layouts
      'Mod-я': () => this.editor.commands.undo(),
      'Shift-Mod-я': () => this.editor.commands.redo(),
    };
  },

  addProseMirrorPlugins() {
    const { doc, awareness } = this.options;
    if (!doc) return [];
    const fragment = doc.getXmlFragment(RICH_TEXT_FRAGMENT);
    this.storage.undoManager?.destroy();
    const undoManager = createUndoManager(fragment);
    this.storage.undoManager = undoManager;
    const plugins = [ySyncPlugin(fragment), lastingUndoPlugin(undoManager), rangeChangeStepPlugin(undoManager), historyInputPlugin(this.editor)];
    if (awareness) {
      plugins.push(yCursorPlugin(awareness, { cursorBuilder: buildPeerCursor, selectionBuilder: peerSelectionAttrs }));
    }
    return plugins;
  },
});
