// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { i18n, i18nReady } from '../../i18n';
import type { NoteRecord } from '../../stores/notes/types';
import { BatchActionBar } from './BatchActionBar';
import { NoteListItem, type NoteRowHandlers } from './NoteListItem';

// Colour labels of notes and tags come from the server: only colours reach a style's background.

const nothing = () => undefined;
const handlers: NoteRowHandlers = { open: nothing, toggleSelect: nothing, toggleStar: nothing, moveToTrash: nothing, restore: nothing, deleteForGood: nothing, openMenu: nothing, dragStart: nothing };
const note = (color: unknown): NoteRecord => ({ id: 'n1', notebook_id: 'b1', title: 'Plan', content: '', created_at: 1, updated_at: 1, color } as NoteRecord);

/** The backgrounds of the small colour marks (aria-hidden spans) rendered in `root`. */
const markBackgrounds = (root: ParentNode): string[] =>
  Array.from(root.querySelectorAll<HTMLElement>('span[aria-hidden]'))
    .map((span) => span.style.background || span.style.backgroundColor)
    .filter((value) => value !== '');

const CASES: [string, unknown, boolean][] = [
  ['a hex colour', '#EF4444', true],
  ['an rgb() colour', 'rgb(34, 197, 94)', true],
  ['a background image', 'url(https://tracker.example/pixel.png)', false],
  ['a gradient', 'linear-gradient(red, blue)', false],
  ['not a text', 42, false],
];

beforeAll(() => i18nReady);
afterEach(cleanup);

describe('colour labels from the server', () => {
  it.each(CASES)('a note labelled with %s', (_what, color, shown) => {
    const view = render(<NoteListItem note={note(color)} active={false} trash={false} selectMode={false} selected={false} handlers={handlers} />);
    const backgrounds = markBackgrounds(view.container);
    expect(backgrounds.some((value) => value.includes('url') || value.includes('gradient'))).toBe(false);
    expect(backgrounds).toHaveLength(shown ? 1 : 0);
  });

  it.each(CASES)('a tag coloured with %s in the selection bar', (_what, color, shown) => {
    render(
      <I18nextProvider i18n={i18n}>
        <BatchActionBar count={1} notebooks={[]} tags={[{ id: 't1', name: 'Urgent', color } as never]} onSelectAll={nothing} onMove={nothing} onAddTag={nothing} onTrash={nothing} onExit={nothing} />
      </I18nextProvider>,
    );
    fireEvent.click(screen.getByRole('button', { name: i18n.t('noteList.addTag') }));
    const item = screen.getByText('Urgent').closest('[role="menuitem"], button') as HTMLElement;
    const backgrounds = markBackgrounds(item);
    expect(backgrounds).toHaveLength(1);
    expect(backgrounds[0]?.includes('url') || backgrounds[0]?.includes('gradient')).toBe(false);
    expect(backgrounds[0]?.startsWith('var(')).toBe(!shown);
  });
});
