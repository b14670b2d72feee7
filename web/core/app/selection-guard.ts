// Select-all outside a text field selected the whole interface (rail, lists, buttons). Ctrl+A (or
// Cmd+A) there now does nothing, and so does the engine's own select-all of the whole page (the
// window menu's Edit ▸ Select All), which starts on the body. Inside the editor, an input or a
// text area, select-all selects that field's content as always; dragging over text still selects it.

function isEditable(target: EventTarget | null): boolean {
  if (!target || typeof (target as Node).nodeType !== 'number') return false;
  const element = (target as Node).nodeType === 1 ? (target as Element) : (target as Node).parentElement;
  if (!element) return false;
  if (element.closest('input, textarea, select')) return true;
  return (element as HTMLElement).isContentEditable === true || element.closest('[contenteditable=""], [contenteditable="true"]') !== null;
}

/** Installs the guard on a window; returns its removal. */
export function installSelectionGuard(win: Window): () => void {
  const onKey = (event: KeyboardEvent): void => {
    if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey) return;
    if (event.key.toLowerCase() !== 'a' && event.code !== 'KeyA') return;
    if (isEditable(event.target)) return;
    event.preventDefault();
  };
  const onSelectStart = (event: Event): void => {
    const doc = win.document;
    if (event.target === doc.body || event.target === doc.documentElement || event.target === doc) event.preventDefault();
  };
  win.addEventListener('keydown', onKey, true);
  win.document.addEventListener('selectstart', onSelectStart, true);
  return () => {
    win.removeEventListener('keydown', onKey, true);
    win.document.removeEventListener('selectstart', onSelectStart, true);
  };
}
