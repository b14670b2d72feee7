// A note row as drag data: the library sidebar's notebook rows accept this type.

export const NOTE_DRAG_TYPE = 'application/x-tavrin-note-id';
const PILL_COLOUR = 'rgba(10, 110, 138, 0.95)';

/** Sets the note's id and title on the drag and shows a small pill with the title under the pointer. */
export function startNoteDrag(event: Pick<DragEvent, 'dataTransfer'>, noteId: string, title: string, doc: Document = document): void {
  const transfer = event.dataTransfer;
  if (!transfer) return;
  transfer.setData(NOTE_DRAG_TYPE, noteId);
  transfer.setData('text/plain', title);
  transfer.effectAllowed = 'move';
  if (typeof transfer.setDragImage !== 'function' || !doc.body) return;
  const pill = doc.createElement('div');
  pill.textContent = `📄 ${title}`;
  Object.assign(pill.style, {
    position: 'fixed',
    top: '-1000px',
    left: '-1000px',
    maxWidth: '200px',
    padding: '4px 10px',
    borderRadius: '999px',
    background: PILL_COLOUR,
    color: '#FFFFFF',
    fontSize: '12px',
    lineHeight: '16px',
    whiteSpace: 'nowrap',
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    pointerEvents: 'none',
  } satisfies Partial<CSSStyleDeclaration>);
  doc.body.append(pill);
  const rect = pill.getBoundingClientRect();
  transfer.setDragImage(pill, rect.width / 2, rect.height / 2);
  // The engine takes its picture of the element during this event; it is not needed after.
  setTimeout(() => pill.remove(), 0);
}
