import { Check, Plus, Tag as TagIcon } from 'lucide-react';
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { libraryErrorText } from '../../library/library-errors';
import { nameProblem } from '../../library/name-prompt';
import { useNotesStore } from '../../stores/notes';
import type { TagRecord } from '../../stores/notes/types';
import { AnchoredPopover } from '../../ui/AnchoredPopover';
import { DANGER } from '../../ui/tokens';
import { DEFAULT_TAG_COLOR, DEFAULT_TAG_ICON, TAG_COLORS, TAG_ICON_GROUPS, tagColor, tagIcon } from './format';
import { TagChip } from './TagChip';

export interface TagBarProps {
  noteId: string;
  /** Ids of the note's tags. */
  noteTags: readonly string[];
}

/** The name field is focused a moment after the form opens (once it is laid out in the popover). */
export const TAG_NAME_FOCUS_DELAY_MS = 50;

const smallButton = {
  display: 'inline-flex',
  alignItems: 'center',
  gap: 4,
  height: 22,
  padding: '0 8px',
  borderRadius: 11,
  border: '1px dashed var(--border-strong)',
  background: 'transparent',
  color: 'var(--text-muted)',
  fontSize: 12,
  cursor: 'pointer',
} as const;

/** The note's tags as chips, and a picker to add, remove and create tags. */
export function TagBar({ noteId, noteTags }: TagBarProps) {
  const { t } = useTranslation();
  const tags = useNotesStore((s) => s.tags);
  const addNoteTag = useNotesStore((s) => s.addNoteTag);
  const removeNoteTag = useNotesStore((s) => s.removeNoteTag);
  const [open, setOpen] = useState(false);
  const [creating, setCreating] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  const has = new Set(noteTags.map(String));
  const byId = new Map(tags.map((tag) => [String(tag.id), tag]));
  const chips = noteTags.map((id) => byId.get(String(id))).filter((tag): tag is TagRecord => tag !== undefined);

  const change = (tagId: string, adding: boolean): void => {
    const action = adding ? addNoteTag : removeNoteTag;
    action(noteId, tagId).catch((error: unknown) => console.warn('[TagBar] tag change failed', error));
  };

  const close = (): void => {
    setOpen(false);
    setCreating(false);
  };

  return (
    <div data-testid="tag-bar" style={{ display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6 }}>
      {chips.map((tag) => (
        <TagChip key={tag.id} tag={tag} onRemove={() => change(String(tag.id), false)} />
      ))}
      <button ref={anchor} type="button" title={t('editor.addTagBtn')} onClick={() => (open ? close() : setOpen(true))} style={smallButton}>
        <Plus size={12} />
        {t('editor.tag')}
      </button>
      <AnchoredPopover open={open} anchorRef={anchor} onClose={close}>
        <div data-testid="tag-picker" style={{ width: 260, boxSizing: 'border-box', padding: 4 }}>
          {creating ? (
            <TagCreateForm
              onCancel={() => setCreating(false)}
              onCreated={(tag) => {
                change(String(tag.id), true);
                setCreating(false);
              }}
            />
          ) : (
            <>
              <div role="listbox" aria-multiselectable style={{ maxHeight: 200, overflowY: 'auto' }}>
                {tags.length === 0 ? <div style={{ padding: '8px 6px', fontSize: 12, color: 'var(--text-muted)' }}>{t('editor.noTagsHint')}</div> : null}
                {tags.map((tag) => {
                  const id = String(tag.id);
                  const selected = has.has(id);
                  const color = tagColor(tag.color);
                  const icon = tagIcon(tag.icon);
                  return (
                    <button
                      key={id}
                      type="button"
                      role="option"
                      aria-selected={selected}
                      onClick={() => change(id, !selected)}
                      style={{
                        display: 'flex',
                        alignItems: 'center',
                        gap: 8,
                        width: '100%',
                        padding: '6px 8px',
                        border: 'none',
                        borderRadius: 6,
                        background: 'transparent',
                        color: 'var(--text)',
                        fontSize: 13,
                        textAlign: 'left',
                        cursor: 'pointer',
                      }}
                    >
                      <span aria-hidden style={{ color, width: 16, display: 'inline-flex', justifyContent: 'center' }}>
                        {icon ?? <TagIcon size={13} />}
                      </span>
                      <span style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{tag.name}</span>
                      {selected ? <Check size={14} color="var(--accent)" /> : null}
                    </button>
                  );
                })}
              </div>
              <div style={{ borderTop: '1px solid var(--divider)', marginTop: 4, paddingTop: 4 }}>
                <button
                  type="button"
                  onClick={() => setCreating(true)}
                  style={{ display: 'flex', alignItems: 'center', gap: 6, width: '100%', padding: '6px 8px', border: 'none', borderRadius: 6, background: 'transparent', color: 'var(--accent)', fontSize: 13, cursor: 'pointer' }}
                >
                  <Plus size={14} />
                  {t('editor.createTag')}
                </button>
              </div>
            </>
          )}
        </div>
      </AnchoredPopover>
    </div>
  );
}

interface TagCreateFormProps {
  onCreated(tag: TagRecord): void;
  onCancel(): void;
}

/** Name, icon and colour of a new tag, with a live preview. */
export function TagCreateForm({ onCreated, onCancel }: TagCreateFormProps) {
  const { t } = useTranslation();
  const createTag = useNotesStore((s) => s.createTag);
  const [name, setName] = useState('');
  const [group, setGroup] = useState(0);
  const [icon, setIcon] = useState(DEFAULT_TAG_ICON);
  const [color, setColor] = useState(DEFAULT_TAG_COLOR);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const blank = name.trim() === '';

  useEffect(() => {
    const timer = setTimeout(() => input.current?.focus(), TAG_NAME_FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  const submit = async (): Promise<void> => {
    if (blank || busy) return;
    const checked = nameProblem(name, t);
    if (checked) {
      setProblem(checked);
      return;
    }
    setBusy(true);
    try {
      const tag = await createTag({ name: name.trim(), color, icon });
      setName('');
      setProblem(null);
      onCreated(tag);
    } catch (error) {
      // The form stays open with what was typed and says why, so the user can try again.
      console.warn('[TagBar] tag creation failed', error);
      setProblem(libraryErrorText(error, t, 'sidebar.createFailed'));
    } finally {
      setBusy(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>): void => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    } else if (e.key === 'Escape') {
      // Only the form closes; the picker stays.
      e.stopPropagation();
      e.nativeEvent.stopImmediatePropagation();
      onCancel();
    }
  };

  const current = TAG_ICON_GROUPS[group] ?? TAG_ICON_GROUPS[0];
  const label = { fontSize: 11, color: 'var(--text-muted)', margin: '8px 0 4px' } as const;
  return (
    <div data-testid="tag-create-form" style={{ padding: 4 }}>
      <input
        ref={input}
        value={name}
        maxLength={100}
        placeholder={t('editor.tagNamePlaceholder')}
        aria-label={t('editor.tagNamePlaceholder')}
        onChange={(e) => {
          setName(e.target.value);
          setProblem(null);
        }}
        onKeyDown={onKeyDown}
        aria-invalid={problem ? true : undefined}
        style={{ width: '100%', boxSizing: 'border-box', height: 30, padding: '0 8px', border: `1px solid ${problem ? DANGER : 'var(--border)'}`, borderRadius: 6, background: 'var(--surface)', color: 'var(--text)', fontSize: 13 }}
      />
      {problem ? (
        <div role="alert" data-testid="tag-create-problem" style={{ fontSize: 11, color: DANGER, marginTop: 4 }}>
          {problem}
        </div>
      ) : null}
      <div style={label}>{t('editor.monochromeIcon')}</div>
      <div role="tablist" style={{ display: 'flex', gap: 2, flexWrap: 'wrap' }}>
        {TAG_ICON_GROUPS.map((g, index) => (
          <button
            key={g.labelKey}
            type="button"
            role="tab"
            aria-selected={index === group}
            onClick={() => setGroup(index)}
            style={{ padding: '2px 6px', border: 'none', borderRadius: 4, fontSize: 11, cursor: 'pointer', background: index === group ? 'var(--selected)' : 'transparent', color: 'var(--text)' }}
          >
            {t(g.labelKey)}
          </button>
        ))}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(10, 1fr)', gap: 2, marginTop: 4 }}>
        {current?.icons.map((glyph) => (
          <button
            key={glyph}
            type="button"
            aria-label={glyph}
            aria-pressed={glyph === icon}
            onClick={() => setIcon(glyph)}
            style={{
              height: 22,
              padding: 0,
              border: glyph === icon ? `1px solid ${color}` : '1px solid transparent',
              borderRadius: 4,
              background: 'transparent',
              color,
              fontSize: 13,
              cursor: 'pointer',
            }}
          >
            {glyph}
          </button>
        ))}
      </div>
      <div style={label}>{t('editor.color')}</div>
      <div style={{ display: 'flex', gap: 6 }}>
        {TAG_COLORS.map((c) => (
          <button
            key={c}
            type="button"
            aria-label={c}
            aria-pressed={c === color}
            onClick={() => setColor(c)}
            style={{ width: 18, height: 18, padding: 0, borderRadius: '50%', background: c, cursor: 'pointer', border: c === color ? '2px solid var(--text)' : '2px solid transparent', boxSizing: 'border-box' }}
          />
        ))}
      </div>
      <div style={{ margin: '10px 0 8px' }}>
        <TagChip tag={{ name: blank ? t('editor.preview') : name.trim(), color, icon }} />
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
        <button type="button" onClick={onCancel} style={{ padding: '4px 10px', border: '1px solid var(--border)', borderRadius: 6, background: 'transparent', color: 'var(--text)', fontSize: 12, cursor: 'pointer' }}>
          {t('app.cancel')}
        </button>
        <button
          type="button"
          onClick={() => void submit()}
          aria-disabled={blank || busy}
          style={{
            padding: '4px 10px',
            border: 'none',
            borderRadius: 6,
            background: 'var(--accent)',
            color: '#FFFFFF',
            fontSize: 12,
            cursor: blank || busy ? 'default' : 'pointer',
            opacity: blank || busy ? 0.5 : 1,
          }}
        >
          {busy ? '…' : t('editor.create')}
        </button>
      </div>
    </div>
  );
}
