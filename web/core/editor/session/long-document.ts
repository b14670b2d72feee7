// Long notes in the editor. The whole document stays in the editor (and in the page, one element
// per block), but only the top-level blocks around what is in view, and the blocks holding the
// selection's ends, are laid out: the others are taken out of layout and stand-ins of their
// estimated height keep the scroll height and position. A key then lays out a few hundred blocks
// instead of tens of thousands. Selection, copy, undo, find through the document, co-editing and
// saving work on the document and are unaffected; the engine's own find-in-page sees only the
// blocks shown.
//
// Typed characters also go into the document directly (as the editor already does for node
// selections) instead of the engine inserting them into the page first and the editor reading
// them back: the engine's own insertion costs time in proportion to the whole editable text.
// Input methods (composition) still go the engine's way.

import { Extension } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { type EditorState, Plugin, PluginKey, Selection, TextSelection, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

/** From this many top-level blocks on, a note is long. */
export const LONG_DOCUMENT_BLOCKS = 200;
/** On the editor element of a long note. */
export const LONG_DOCUMENT_CLASS = 'tavrin-long';
/** On the top-level blocks of a long note that are laid out. */
export const SHOWN_BLOCK_CLASS = 'tavrin-shown';
/** The stand-in for a run of blocks that are not laid out. */
export const BLOCK_SPACER_CLASS = 'tavrin-block-spacer';
/** Blocks laid out beyond the visible ones, on each side. */
export const BLOCKS_AROUND = 80;
/** Blocks laid out when a long note opens, before anything is measured. */
export const FIRST_BLOCKS = 120;
/** Height of a block never laid out, while no block has been measured. */
const DEFAULT_PITCH = 40;

export interface BlockWindow {
  /** First and last top-level block laid out (inclusive). */
  first: number;
  last: number;
}

interface WindowState extends BlockWindow {
  decorations: DecorationSet;
  /** The document's block count the decorations were made for. */
  blocks: number;
  /** Blocks outside the window shown because the selection ends there. */
  extra: number[];
  /** How many decorations were made (a block replaced by an edit loses its own). */
  made: number;
}

export const longDocumentKey = new PluginKey<WindowState>('longDocument');

export const isLong = (doc: PmNode): boolean => doc.childCount >= LONG_DOCUMENT_BLOCKS;

// Measured distance from a block's top to the next one's, kept with the block (documents are
// immutable: an edited block is a new object and is measured again when shown).
const pitchOf = new WeakMap<PmNode, number>();
let measured = { total: 0, count: 0 };
const averagePitch = (): number => (measured.count > 0 ? measured.total / measured.count : DEFAULT_PITCH);
const pitch = (block: PmNode): number => pitchOf.get(block) ?? averagePitch();

/** The top-level block index of a document position. */
function blockIndex(doc: PmNode, pos: number): number {
  return Math.min(doc.resolve(Math.max(0, Math.min(pos, doc.content.size))).index(0), doc.childCount - 1);
}

function clampWindow(doc: PmNode, { first, last }: BlockWindow): BlockWindow {
  const end = doc.childCount - 1;
  const from = Math.max(0, Math.min(first, end));
  return { first: from, last: Math.max(from, Math.min(last, end)) };
}

/** The window, moved so that the block is well inside it (the view is about to scroll there). */
export function windowAround(doc: PmNode, index: number, current: BlockWindow): BlockWindow {
  const margin = BLOCKS_AROUND / 4;
  const lastBlock = doc.childCount - 1;
  const roomAbove = index - current.first >= margin || current.first === 0;
  const roomBelow = current.last - index >= margin || current.last === lastBlock;
  if (index >= current.first && index <= current.last && roomAbove && roomBelow) return current;
  const half = Math.max(BLOCKS_AROUND, Math.floor((current.last - current.first) / 2));
  return clampWindow(doc, { first: index - half, last: index + half });
}

function spacer(height: number): HTMLElement {
  const element = document.createElement('div');
  element.className = BLOCK_SPACER_CLASS;
  element.contentEditable = 'false';
  element.setAttribute('aria-hidden', 'true');
  element.style.height = `${Math.round(height)}px`;
  return element;
}

/** Decorations that show the window's blocks and the extra ones, and stand in for the runs between. */
function buildDecorations(doc: PmNode, window: BlockWindow, extra: number[]): { decorations: DecorationSet; made: number } {
  const shown = new Set(extra);
  const decorations: Decoration[] = [];
  let runStart = -1;
  let runHeight = 0;
  const closeRun = (): void => {
    if (runStart < 0) return;
    const height = runHeight;
    decorations.push(Decoration.widget(runStart, () => spacer(height), { side: -1, key: `spacer:${Math.round(height)}`, ignoreSelection: true }));
    runStart = -1;
    runHeight = 0;
  };
  doc.forEach((block, offset, index) => {
    if ((index >= window.first && index <= window.last) || shown.has(index)) {
      closeRun();
      decorations.push(Decoration.node(offset, offset + block.nodeSize, { class: SHOWN_BLOCK_CLASS }));
      return;
    }
    if (runStart < 0) runStart = offset;
    runHeight += pitch(block);
  });
  closeRun();
  return { decorations: DecorationSet.create(doc, decorations), made: decorations.length };
}

const EMPTY: WindowState = { first: 0, last: FIRST_BLOCKS - 1, decorations: DecorationSet.empty, blocks: 0, extra: [], made: 0 };

function nextState(tr: Transaction, previous: WindowState, state: EditorState): WindowState {
  const { doc, selection } = state;
  if (!isLong(doc)) return { ...EMPTY, blocks: doc.childCount };
  const asked = tr.getMeta(longDocumentKey) as (BlockWindow & { remake?: boolean }) | undefined;
  let window = clampWindow(doc, asked ?? previous);
  const head = blockIndex(doc, selection.head);
  const anchor = blockIndex(doc, selection.anchor);
  // The view scrolls to the selection after this change: the window goes with it. Otherwise (a
  // change from another participant, a click) the window stays where the reader is.
  if (tr.scrolledIntoView) window = windowAround(doc, head, window);
  const extra = [...new Set([anchor, head])].filter((index) => index < window.first || index > window.last).sort((a, b) => a - b);
  const same =
    !asked?.remake &&
    previous.decorations !== DecorationSet.empty &&
    window.first === previous.first &&
    window.last === previous.last &&
    previous.blocks === doc.childCount &&
    extra.join() === previous.extra.join();
  if (same) {
    if (!tr.docChanged) return previous;
    const decorations = previous.decorations.map(tr.mapping, doc);
    if (decorations.find().length === previous.made) return { ...previous, decorations };
  }
  return { ...window, ...buildDecorations(doc, window, extra), blocks: doc.childCount, extra };
}

// Block positions of one document, computed once per document.
let positions: { doc: PmNode | null; at: number[] } = { doc: null, at: [] };
function blockPos(doc: PmNode, index: number): number {
  if (positions.doc !== doc) {
    const at: number[] = [];
    doc.forEach((_block, offset) => at.push(offset));
    positions = { doc, at };
  }
  return positions.at[index] ?? doc.content.size;
}

/** Measures the pitch of laid-out blocks not measured yet. */
function measure(view: EditorView): void {
  const { doc } = view.state;
  const state = longDocumentKey.getState(view.state);
  if (!state || !isLong(doc)) return;
  const last = Math.min(state.last, doc.childCount - 2);
  for (let index = state.first; index <= last; index += 1) {
    const block = doc.child(index);
    if (pitchOf.has(block)) continue;
    const element = view.nodeDOM(blockPos(doc, index));
    const next = view.nodeDOM(blockPos(doc, index + 1));
    if (!(element instanceof HTMLElement) || !(next instanceof HTMLElement)) continue;
    const value = next.offsetTop - element.offsetTop;
    if (value <= 0) continue;
    pitchOf.set(block, value);
    measured = { total: measured.total + value, count: measured.count + 1 };
  }
}

/** The nearest ancestor that scrolls vertically. */
function scrollerOf(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const { overflowY } = getComputedStyle(at);
    if (overflowY === 'auto' || overflowY === 'scroll') return at;
  }
  return null;
}

/**
 * The window the visible part asks for (top and height in pixels from the editor's top), or null
 * while the current one still reaches well beyond what is visible.
 */
export function windowForScroll(doc: PmNode, current: BlockWindow, top: number, height: number): BlockWindow | null {
  let y = 0;
  let index = 0;
  while (index < doc.childCount - 1 && y + pitch(doc.child(index)) <= top) {
    y += pitch(doc.child(index));
    index += 1;
  }
  let bottom = index;
  let below = y + pitch(doc.child(index));
  while (bottom < doc.childCount - 1 && below < top + height) {
    bottom += 1;
    below += pitch(doc.child(bottom));
  }
  const margin = BLOCKS_AROUND / 4;
  const lastBlock = doc.childCount - 1;
  const coversTop = current.first === 0 || (index >= current.first + margin && index <= current.last);
  const coversBottom = current.last === lastBlock || (bottom <= current.last - margin && bottom >= current.first);
  if (coversTop && coversBottom) return null;
  return clampWindow(doc, { first: index - BLOCKS_AROUND, last: bottom + BLOCKS_AROUND });
}

export const LongDocument = Extension.create({
  name: 'longDocument',
  addProseMirrorPlugins() {
    return [
      new Plugin<WindowState>({
        key: longDocumentKey,
        state: {
          init: (_config, state) => nextState(state.tr, EMPTY, state),
          apply: (tr, previous, _old, state) => (tr.docChanged || tr.selectionSet || tr.getMeta(longDocumentKey) ? nextState(tr, previous, state) : previous),
        },
        props: {
          // The engine moves the caret only through blocks that are laid out: Ctrl+Home and
          // Ctrl+End (with Shift, extending the selection) go to the document's ends here.
          handleKeyDown: (view, event) => {
            if (!isLong(view.state.doc) || !event.ctrlKey || event.altKey || event.metaKey || (event.key !== 'Home' && event.key !== 'End')) return false;
            const { doc, selection } = view.state;
            const target = event.key === 'Home' ? Selection.atStart(doc) : Selection.atEnd(doc);
            const next = event.shiftKey ? TextSelection.between(selection.$anchor, target.$head) : target;
            view.dispatch(view.state.tr.setSelection(next).scrollIntoView());
            return true;
          },
          handleKeyPress: (view, event) => {
            if (!isLong(view.state.doc) || view.composing || event.isComposing) return false;
            const text = event.key;
            if ([...text].length !== 1 || /[\r\n]/.test(text) || (event.ctrlKey && !event.altKey) || event.metaKey) return false;
            const { from, to } = view.state.selection;
            const insert = () => view.state.tr.insertText(text).scrollIntoView();
            if (!view.someProp('handleTextInput', (handle) => handle(view, from, to, text, insert))) view.dispatch(insert());
            return true;
          },
          attributes: (state): Record<string, string> => (isLong(state.doc) ? { class: LONG_DOCUMENT_CLASS } : {}),
          decorations: (state) => longDocumentKey.getState(state)?.decorations ?? null,
        },
        view: (view) => {
          let scroller: HTMLElement | null = null;
          let frame = 0;
          let scrolled = true;
          let shownWindow: WindowState | undefined;
          // Once a frame at most: measure newly laid-out blocks; after scrolling, move the window.
          const follow = (): void => {
            frame = 0;
            if (view.isDestroyed || !isLong(view.state.doc)) return;
            const state = longDocumentKey.getState(view.state);
            if (!state) return;
            if (state !== shownWindow) {
              const before = averagePitch();
              measure(view);
              // The stand-ins were estimated before anything was measured: made again at once.
              if (Math.abs(averagePitch() - before) > before * 0.1) {
                view.dispatch(view.state.tr.setMeta(longDocumentKey, { first: state.first, last: state.last, remake: true }).setMeta('addToHistory', false));
              }
            }
            shownWindow = longDocumentKey.getState(view.state);
            if (!scrolled || !scroller) return;
            scrolled = false;
            const top = scroller.getBoundingClientRect().top - view.dom.getBoundingClientRect().top;
            const wanted = windowForScroll(view.state.doc, state, Math.max(0, top), scroller.clientHeight);
            if (wanted) view.dispatch(view.state.tr.setMeta(longDocumentKey, wanted).setMeta('addToHistory', false));
          };
          const schedule = (): void => {
            if (frame === 0) frame = requestAnimationFrame(follow);
          };
          const onScroll = (): void => {
            scrolled = true;
            schedule();
          };
          const listen = (): void => {
            const found = scrollerOf(view.dom);
            if (found === scroller) return;
            scroller?.removeEventListener('scroll', onScroll);
            scroller = found;
            scroller?.addEventListener('scroll', onScroll, { passive: true });
            scrolled = true;
          };
          listen();
          schedule();
          return {
            update: () => {
              if (!isLong(view.state.doc)) return;
              listen();
              if (longDocumentKey.getState(view.state) !== shownWindow) schedule();
            },
            destroy: () => {
              if (frame !== 0) cancelAnimationFrame(frame);
              scroller?.removeEventListener('scroll', onScroll);
            },
          };
        },
      }),
    ];
  },
});
