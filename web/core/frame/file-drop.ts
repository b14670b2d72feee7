// Files dropped onto the desktop frame become attachments of the open note; the editor inserts
// each one when it hears `tavrin:insert-attachment`.

export const INSERT_ATTACHMENT_EVENT = 'tavrin:insert-attachment';

export interface InsertAttachmentDetail {
  url: string;
  filename: string;
  isImage: boolean;
}

export interface DropDeps {
  upload(file: File, noteId: string): Promise<{ url: string }>;
  dispatch(name: string, detail: InsertAttachmentDetail): void;
  logError(...args: unknown[]): void;
}

/** Uploads the files one after another; a failure is logged and the rest still go up. */
export async function uploadDroppedFiles(files: readonly File[], noteId: string | null, deps: DropDeps): Promise<number> {
  if (noteId === null) return 0;
  let done = 0;
  for (const file of files) {
    try {
      const answer = await deps.upload(file, noteId);
      deps.dispatch(INSERT_ATTACHMENT_EVENT, { url: answer.url, filename: file.name, isImage: file.type.startsWith('image/') });
      done += 1;
    } catch (error) {
      deps.logError('[DragDrop] upload failed:', file.name, error);
    }
  }
  return done;
}

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}

/** Window listeners for dragging files over the frame and dropping them; returns the remover. */
export function installFileDrop(target: Window, openNoteId: () => string | null, deps: DropDeps): () => void {
  const onDragOver = (event: DragEvent): void => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (event: DragEvent): void => {
    // An inner element (the editor, a list row) that took the drop has already handled it.
    if (event.defaultPrevented) return;
    const files = Array.from(event.dataTransfer?.files ?? []);
    if (files.length === 0) return;
    event.preventDefault();
    void uploadDroppedFiles(files, openNoteId(), deps);
  };
  target.addEventListener('dragover', onDragOver);
  target.addEventListener('drop', onDrop);
  return () => {
    target.removeEventListener('dragover', onDragOver);
    target.removeEventListener('drop', onDrop);
  };
}
