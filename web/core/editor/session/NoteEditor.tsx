// The rich-text editor of one note, bound to the note's shared document, with its editing
// session (seeding, autosave, save on leaving, unload keep-alive, window hooks).

import type { JSONContent } from '@tiptap/core';
import { EditorContent, useEditor } from '@tiptap/react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { WebsocketProvider } from 'y-websocket';
import type * as Y from 'yjs';
import { RICH_TEXT_FRAGMENT, readRoomRevision, recordRoomRevision, seedSharedDocument, type CollabStatus, type CollabUser } from '../../collab';
import { WINDOW_CLOSING_EVENT, onAppEvent } from '../../platform/events';
import { REMOTE_NOTE_REFRESHED_EVENT, type RemoteNoteRefreshedDetail } from '../../stores/notes/notes-actions';
import { useNotesStore } from '../../stores/notes';
import type { NotesStore } from '../../stores/notes/store';
import { NoteEditorHeader } from '../header';
import { AudioRecordDialog, EditorToolbar, FIND_ACTIVE_CLASS, FIND_HIGHLIGHT_CLASS, FindBar, insertRecordedClip } from '../toolbar';
import { editorExtensions } from './extensions';
import { BLOCK_SPACER_CLASS, LONG_DOCUMENT_CLASS, SHOWN_BLOCK_CLASS } from './long-document';
import { MANUAL_SAVE_EVENT } from './save-status';
import { EditorSession, type InsertAttachmentDetail } from './session';
import { installEditorHooks } from './window-hooks';

export const EDITOR_CONTENT_ID = 'tavrin-editor-content';
export const INSERT_ATTACHMENT_EVENT = 'tavrin:insert-attachment';

export interface NoteEditorProps {
  noteId: string;
  /** The note's shared document (a local one when co-editing is off). */
  collabDoc: Y.Doc;
  collabProvider: WebsocketProvider | null;
  collabUser: CollabUser;
  collabStatus: CollabStatus;
  readOnly?: boolean;
  /** In a popout window the page's unload belongs to the popout, not to this editor. */
  popoutMode?: boolean;
  /** The notes store (the page's own by default). */
  store?: NotesStore;
}

// Rules the content element needs beyond the inline styles of the views around it.
const CONTENT_CSS = `
#${EDITOR_CONTENT_ID} .ProseMirror { outline: none; min-height: 100%; padding: 16px 32px 96px; color: var(--text); line-height: 1.7; font-size: 15px; }
#${EDITOR_CONTENT_ID} .ProseMirror p.is-editor-empty:first-child::before { content: attr(data-placeholder); color: var(--text-subtle); float: left; height: 0; pointer-events: none; }
#${EDITOR_CONTENT_ID} .ProseMirror img { max-width: 100%; }
#${EDITOR_CONTENT_ID} .ProseMirror img.tavrin-img-range-selected, #${EDITOR_CONTENT_ID} .ProseMirror .ProseMirror-selectednode { outline: 2px solid var(--accent); }
#${EDITOR_CONTENT_ID} .ProseMirror .node-image.ProseMirror-selectednode, #${EDITOR_CONTENT_ID} .ProseMirror .node-attachment.ProseMirror-selectednode { outline: none; }
#${EDITOR_CONTENT_ID} .ProseMirror .node-attachment.ProseMirror-selectednode [data-testid="attachment-card"] { outline: 2px solid var(--accent); }
@keyframes tavrin-spin { to { transform: rotate(360deg); } }
#${EDITOR_CONTENT_ID} .ProseMirror table { border-collapse: collapse; margin: 8px 0; }
#${EDITOR_CONTENT_ID} .ProseMirror td, #${EDITOR_CONTENT_ID} .ProseMirror th { border: 1px solid var(--border-strong); padding: 4px 8px; vertical-align: top; }
#${EDITOR_CONTENT_ID} .ProseMirror blockquote { border-left: 3px solid var(--border-strong); margin: 0; padding-left: 12px; color: var(--text-muted); }
#${EDITOR_CONTENT_ID} .ProseMirror pre { background: var(--surface-sunk); padding: 8px 12px; border-radius: 6px; overflow-x: auto; }
#${EDITOR_CONTENT_ID} .ProseMirror ul[data-type="taskList"] { list-style: none; padding-left: 4px; }
#${EDITOR_CONTENT_ID} .ProseMirror ul[data-type="taskList"] li { display: flex; gap: 6px; }
#${EDITOR_CONTENT_ID} .ProseMirror.${LONG_DOCUMENT_CLASS} > :not(.${SHOWN_BLOCK_CLASS}):not(.ProseMirror-widget) { display: none; }
#${EDITOR_CONTENT_ID} .ProseMirror > .${BLOCK_SPACER_CLASS} { pointer-events: none; }
#${EDITOR_CONTENT_ID} .ProseMirror .${FIND_HIGHLIGHT_CLASS} { background: rgba(250, 204, 21, 0.45); border-radius: 2px; }
#${EDITOR_CONTENT_ID} .ProseMirror .${FIND_ACTIVE_CLASS} { background: #F97316; color: #FFFFFF; }
`;

export function NoteEditor({ noteId, collabDoc, collabProvider, collabUser, collabStatus, readOnly = false, popoutMode = false, store: givenStore }: NoteEditorProps) {
  const { t } = useTranslation();
  const store = givenStore ?? useNotesStore;
  const placeholder = t('editor.placeholder');
  const noteIdRef = useRef(noteId);
  noteIdRef.current = noteId;
  const extensions = useMemo(
    () => editorExtensions({ doc: collabDoc, awareness: collabProvider?.awareness ?? null, placeholder, noteId: () => noteIdRef.current }),
    // The placeholder text is read once per editor; a language change shows on the next note.
    [collabDoc, collabProvider],
  );
  const editor = useEditor(
    {
      extensions,
      editable: !readOnly,
      immediatelyRender: true,
      shouldRerenderOnTransaction: false,
      editorProps: { attributes: { spellcheck: 'false' } },
    },
    [extensions],
  );
  const [session, setSession] = useState<EditorSession | null>(null);
  const [findOpen, setFindOpen] = useState(false);
  const [recordOpen, setRecordOpen] = useState(false);
  const closeFind = useCallback(() => {
    setFindOpen(false);
    editor?.commands.focus();
  }, [editor]);

  // Ctrl+F (Cmd+F) opens the find bar; Escape closes it wherever the focus is.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        setFindOpen(true);
        // Already open: focus and select the term again.
        document.querySelector<HTMLInputElement>('[data-testid="find-bar"] input')?.select();
      } else if (e.key === 'Escape' && findOpen && !e.defaultPrevented) {
        closeFind();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [findOpen, closeFind]);

  useEffect(() => {
    if (editor && editor.isEditable === readOnly) editor.setEditable(!readOnly);
  }, [editor, readOnly]);

  // One session per editor: created with it, and its leave runs before the editor is destroyed.
  useEffect(() => {
    if (!editor || editor.isDestroyed) return undefined;
    const current = new EditorSession({
      noteId,
      editor,
      store,
      readOnly,
      sharedIsEmpty: () => collabDoc.getXmlFragment(RICH_TEXT_FRAGMENT).length === 0,
      ...(collabProvider
        ? {
            seedShared: (doc: JSONContent) => seedSharedDocument(collabDoc, editor.schema, doc),
            roomRevision: { read: () => readRoomRevision(collabDoc), record: (rev: number) => recordRoomRevision(collabDoc, rev) },
          }
        : {}),
    });
    setSession(current);
    const removeHooks = installEditorHooks({
      flush: () => current.manualSave(),
      hasPendingSave: () => current.hasPendingSave(),
      hasUnsavedEdits: () => current.hasUnsavedEdits(),
      snapshot: (id) => current.snapshot(id),
    });
    const stops = [
      onAppEvent(MANUAL_SAVE_EVENT, () => void current.manualSave()),
      onAppEvent<RemoteNoteRefreshedDetail>(REMOTE_NOTE_REFRESHED_EVENT, (detail) => {
        if (detail && detail.noteId === noteId) current.onRemoteRefreshed(detail);
      }),
      onAppEvent<InsertAttachmentDetail>(INSERT_ATTACHMENT_EVENT, (detail) => {
        if (detail) current.insertAttachment(detail);
      }),
    ];
    const onUnload = (): void => current.unload();
    if (!popoutMode) {
      window.addEventListener('beforeunload', onUnload);
      // A page the desktop shell tears down sees "pagehide" without "beforeunload", and a window the
      // application closes itself is announced before it goes.
      window.addEventListener('pagehide', onUnload);
      stops.push(onAppEvent(WINDOW_CLOSING_EVENT, onUnload));
    }
    return () => {
      for (const stop of stops) stop();
      removeHooks();
      if (!popoutMode) {
        window.removeEventListener('beforeunload', onUnload);
        window.removeEventListener('pagehide', onUnload);
      }
      void current.leave();
      setSession((shown) => (shown === current ? null : shown));
    };
    // `readOnly` only matters at creation; later changes go through setEditable.
  }, [editor, noteId, store, collabDoc, collabProvider, popoutMode]);

  // Seeding runs again whenever the provider or its status changes (after each reconnect too).
  useEffect(() => {
    if (session) void session.seed(collabProvider, collabStatus);
  }, [session, collabProvider, collabStatus]);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', minHeight: 0, flex: 1, overflow: 'auto', background: 'var(--surface)' }}>
      <style>{CONTENT_CSS}</style>
      <EditorHeader noteId={noteId} store={store} status={collabStatus} provider={collabProvider} myColor={collabUser.color} />
      <div style={{ position: 'sticky', top: 0, zIndex: 5, display: 'flex', flexDirection: 'column', background: 'var(--surface)' }}>
        <EditorToolbar editor={editor} onFind={() => setFindOpen(true)} onRecord={readOnly ? undefined : () => setRecordOpen(true)} />
        <FindBar open={findOpen} onClose={closeFind} editor={editor} />
      </div>
      <EditorContent editor={editor} id={EDITOR_CONTENT_ID} style={{ flex: 1, minHeight: 0 }} />
      <AudioRecordDialog
        open={recordOpen}
        onClose={() => setRecordOpen(false)}
        onConfirm={(clip) => {
          if (editor) void insertRecordedClip(editor, clip);
        }}
      />
    </div>
  );
}

interface EditorHeaderProps {
  noteId: string;
  store: NotesStore;
  status: CollabStatus;
  provider: WebsocketProvider | null;
  myColor: string;
}

/** Title, facts and tags; its own component so that store changes do not re-render the editor. */
function EditorHeader({ noteId, store, status, provider, myColor }: EditorHeaderProps) {
  const note = store((s) => (s.currentNote?.id === noteId ? s.currentNote : s.notes.find((n) => n.id === noteId)));
  if (!note) return null;
  return <NoteEditorHeader note={note} collab={{ status, provider, myColor }} />;
}
