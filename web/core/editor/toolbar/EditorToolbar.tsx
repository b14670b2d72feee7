// The editor's toolbar: one row of formatting and insert buttons that scrolls sideways. Each
// button shows its state when its mark or node is active. Hidden in focus mode.

import type { Editor } from '@tiptap/core';
import { useEditorState } from '@tiptap/react';
import {
  AlignCenter,
  AlignJustify,
  AlignLeft,
  AlignRight,
  Baseline,
  Bold,
  ChartBar,
  Code,
  FileDown,
  Heading1,
  Heading2,
  Heading3,
  Highlighter,
  ImagePlus,
  Italic,
  Link,
  List,
  ListOrdered,
  ListTodo,
  Mic,
  Minus,
  Network,
  PaintBucket,
  Paperclip,
  PenTool,
  Quote,
  Redo2,
  ScanLine,
  ScanText,
  Search,
  Sigma,
  SquareCheck,
  CircleDot,
  Strikethrough,
  Subscript,
  Superscript,
  Table,
  Underline,
  Undo2,
  Workflow,
} from 'lucide-react';
import { type ReactNode, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { IconButton, promptText } from '../../ui';
import { useUiPrefsStore } from '../../stores/ui-prefs';
import { insertPickedFiles } from './file-insert';
import { ActionList, ColorMenu, DropButton, FontSizeMenu, type MenuEntry } from './menus';
import { BG_COLORS, TEXT_COLORS } from './palette';

export interface EditorToolbarProps {
  editor: Editor | null;
  onPickFile?: (files: File[]) => void;
  onRecord?: () => void;
  onFind?: () => void;
  onOcr?: () => void;
  onScan?: () => void;
  onExportPdf?: () => void;
  onDrawingBoard?: () => void;
  onOpenFormula?: () => void;
  onOpenSplit?: () => void;
}

const ICON = 16;
const BAR_CLASS = 'tavrin-editor-toolbar';
// A slim sideways scrollbar, so that the row keeps its height.
const BAR_CSS = `.${BAR_CLASS}::-webkit-scrollbar { height: 4px; } .${BAR_CLASS}::-webkit-scrollbar-thumb { background: var(--border-strong); border-radius: 2px; } .${BAR_CLASS}::-webkit-scrollbar-track { background: transparent; }`;

/** What the buttons show, read from the editor after each transaction. */
export function toolbarState(editor: Editor) {
  const textStyle = editor.getAttributes('textStyle');
  const can = editor.can();
  return {
    bold: editor.isActive('bold'),
    italic: editor.isActive('italic'),
    underline: editor.isActive('underline'),
    strike: editor.isActive('strike'),
    code: editor.isActive('code'),
    highlight: editor.isActive('highlight'),
    superscript: editor.isActive('superscript'),
    subscript: editor.isActive('subscript'),
    fontSize: typeof textStyle.fontSize === 'string' && textStyle.fontSize !== '' ? (textStyle.fontSize as string) : null,
    color: typeof textStyle.color === 'string' && textStyle.color !== '' ? (textStyle.color as string).toUpperCase() : null,
    bgColor: typeof textStyle.backgroundColor === 'string' && textStyle.backgroundColor !== '' ? (textStyle.backgroundColor as string).toUpperCase() : null,
    h1: editor.isActive('heading', { level: 1 }),
    h2: editor.isActive('heading', { level: 2 }),
    h3: editor.isActive('heading', { level: 3 }),
    alignLeft: editor.isActive({ textAlign: 'left' }),
    alignCenter: editor.isActive({ textAlign: 'center' }),
    alignRight: editor.isActive({ textAlign: 'right' }),
    alignJustify: editor.isActive({ textAlign: 'justify' }),
    bulletList: editor.isActive('bulletList'),
    orderedList: editor.isActive('orderedList'),
    taskList: editor.isActive('taskList'),
    blockquote: editor.isActive('blockquote'),
    link: editor.isActive('link'),
    inTable: editor.isActive('table'),
    canMerge: can.mergeCells(),
    canSplit: can.splitCell(),
    canUndo: can.undo(),
    canRedo: can.redo(),
    editable: editor.isEditable,
  };
}

/** Asks for a link address: empty removes the link over the marked range, cancel changes nothing. */
export async function editLink(editor: Editor, ask: typeof promptText, title: string): Promise<void> {
  const current = (editor.getAttributes('link').href as string | undefined) ?? '';
  const answer = await ask(title, current, { allowEmpty: true });
  if (answer === null || editor.isDestroyed) return;
  const chain = editor.chain().focus().extendMarkRange('link');
  if (answer === '') chain.unsetLink().run();
  else chain.setLink({ href: answer }).run();
}

/** Asks for an image address and inserts the image at its original size. */
export async function insertImageByAddress(editor: Editor, ask: typeof promptText, title: string): Promise<void> {
  const answer = await ask(title, '');
  if (answer === null || editor.isDestroyed) return;
  editor.chain().focus().setResizableImage({ src: answer, size: 'original' }).run();
}

function Separator() {
  return <div role="separator" aria-orientation="vertical" style={{ width: 1, alignSelf: 'stretch', margin: '6px 4px', background: 'var(--border)', flexShrink: 0 }} />;
}

function Btn({ title, active = false, disabled = false, onClick, children, testId }: { title: string; active?: boolean; disabled?: boolean; onClick: () => void; children: ReactNode; testId?: string }) {
  return (
    <IconButton size={30} title={title} active={active} disabled={disabled} data-testid={testId} onClick={onClick} style={{ flexShrink: 0, opacity: disabled ? 0.4 : 1 }}>
      {children}
    </IconButton>
  );
}

export function tableOpsEntries(editor: Editor, t: (key: string) => string, state: { canMerge: boolean; canSplit: boolean }, onOpenSplit?: () => void): (MenuEntry | 'separator')[] {
  const run = (f: (c: ReturnType<Editor['chain']>) => ReturnType<Editor['chain']>) => () => void f(editor.chain().focus()).run();
  return [
    { id: 'addRowAbove', label: t('editor.addRowAbove'), enabled: true, run: run((c) => c.addRowBefore()) },
    { id: 'addRowBelow', label: t('editor.addRowBelow'), enabled: true, run: run((c) => c.addRowAfter()) },
    { id: 'addColLeft', label: t('editor.addColLeft'), enabled: true, run: run((c) => c.addColumnBefore()) },
    { id: 'addColRight', label: t('editor.addColRight'), enabled: true, run: run((c) => c.addColumnAfter()) },
    'separator',
    { id: 'deleteRow', label: t('editor.deleteRow'), enabled: true, run: run((c) => c.deleteRow()) },
    { id: 'deleteCol', label: t('editor.deleteCol'), enabled: true, run: run((c) => c.deleteColumn()) },
    { id: 'deleteTable', label: t('editor.deleteTable'), enabled: true, danger: true, run: run((c) => c.deleteTable()) },
    'separator',
    { id: 'mergeCells', label: t('editor.mergeCells'), enabled: state.canMerge, run: run((c) => c.mergeCells()) },
    {
      id: 'splitCell',
      label: t('editor.splitCell'),
      enabled: state.canSplit,
      run: onOpenSplit ?? run((c) => c.splitCell()),
    },
    'separator',
    { id: 'toggleHeaderRow', label: t('editor.toggleHeaderRow'), enabled: true, run: run((c) => c.toggleHeaderRow()) },
    { id: 'toggleHeaderCol', label: t('editor.toggleHeaderCol'), enabled: true, run: run((c) => c.toggleHeaderColumn()) },
  ];
}

export function EditorToolbar({ editor, onPickFile, onRecord, onFind, onOcr, onScan, onExportPdf, onDrawingBoard, onOpenSplit }: EditorToolbarProps) {
  const { t } = useTranslation();
  const focusMode = useUiPrefsStore((s) => s.focusMode);
  const picker = useRef<HTMLInputElement>(null);
  const s = useEditorState({ editor, selector: ({ editor: e }) => (e && !e.isDestroyed ? toolbarState(e) : null) });
  if (!editor || !s || focusMode) return null;
  const chain = () => editor.chain().focus();
  const off = !s.editable;

  return (
    <div
      role="toolbar"
      className={BAR_CLASS}
      aria-label={t('editor.toolbar')}
      data-testid="editor-toolbar"
      // Pressing a button keeps the editor's selection.
      onMouseDown={(e) => {
        if (!(e.target instanceof HTMLInputElement)) e.preventDefault();
      }}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        padding: '2px 12px',
        overflowX: 'auto',
        overflowY: 'hidden',
        whiteSpace: 'nowrap',
        borderBottom: '1px solid var(--border)',
        background: 'var(--surface)',
        flexShrink: 0,
      }}
    >
      <style>{BAR_CSS}</style>
      <Btn title={`${t('editor.bold')} (Ctrl+B)`} active={s.bold} disabled={off} onClick={() => chain().toggleBold().run()} testId="toolbar-bold"><Bold size={ICON} /></Btn>
      <Btn title={`${t('editor.italic')} (Ctrl+I)`} active={s.italic} disabled={off} onClick={() => chain().toggleItalic().run()}><Italic size={ICON} /></Btn>
      <Btn title={`${t('editor.underline')} (Ctrl+U)`} active={s.underline} disabled={off} onClick={() => chain().toggleUnderline().run()}><Underline size={ICON} /></Btn>
      <Btn title={t('editor.strike')} active={s.strike} disabled={off} onClick={() => chain().toggleStrike().run()}><Strikethrough size={ICON} /></Btn>
      <Btn title={t('editor.inlineCode')} active={s.code} disabled={off} onClick={() => chain().toggleCode().run()}><Code size={ICON} /></Btn>
      <Btn title={t('editor.highlight')} active={s.highlight} disabled={off} onClick={() => chain().toggleHighlight().run()}><Highlighter size={ICON} /></Btn>
      <Btn title={t('editor.superscript')} active={s.superscript} disabled={off} onClick={() => chain().toggleSuperscript().run()}><Superscript size={ICON} /></Btn>
      <Btn title={t('editor.subscript')} active={s.subscript} disabled={off} onClick={() => chain().toggleSubscript().run()}><Subscript size={ICON} /></Btn>
      <Separator />
      <FontSizeMenu editor={editor} current={s.fontSize} />
      <ColorMenu
        title={t('editor.textColor')}
        icon={<Baseline size={ICON} color={s.color ?? undefined} />}
        colors={TEXT_COLORS}
        current={s.color}
        testId="toolbar-text-color"
        onPick={(color) => (color ? chain().setColor(color).run() : chain().unsetColor().run())}
      />
      <ColorMenu
        title={t('editor.bgColor')}
        icon={<PaintBucket size={ICON} />}
        colors={BG_COLORS}
        current={s.bgColor}
        testId="toolbar-bg-color"
        onPick={(color) => (color ? chain().setBgColor(color).run() : chain().unsetBgColor().run())}
      />
      <Separator />
      <Btn title={t('editor.heading1')} active={s.h1} disabled={off} onClick={() => chain().toggleHeading({ level: 1 }).run()}><Heading1 size={ICON} /></Btn>
      <Btn title={t('editor.heading2')} active={s.h2} disabled={off} onClick={() => chain().toggleHeading({ level: 2 }).run()}><Heading2 size={ICON} /></Btn>
      <Btn title={t('editor.heading3')} active={s.h3} disabled={off} onClick={() => chain().toggleHeading({ level: 3 }).run()}><Heading3 size={ICON} /></Btn>
      <Btn title={t('editor.alignLeft')} active={s.alignLeft} disabled={off} onClick={() => chain().setTextAlign('left').run()}><AlignLeft size={ICON} /></Btn>
      <Btn title={t('editor.alignCenter')} active={s.alignCenter} disabled={off} onClick={() => chain().setTextAlign('center').run()}><AlignCenter size={ICON} /></Btn>
      <Btn title={t('editor.alignRight')} active={s.alignRight} disabled={off} onClick={() => chain().setTextAlign('right').run()}><AlignRight size={ICON} /></Btn>
      <Btn title={t('editor.alignJustify')} active={s.alignJustify} disabled={off} onClick={() => chain().setTextAlign('justify').run()}><AlignJustify size={ICON} /></Btn>
      <Separator />
      <Btn title={t('editor.bulletList')} active={s.bulletList} disabled={off} onClick={() => chain().toggleBulletList().run()}><List size={ICON} /></Btn>
      <Btn title={t('editor.orderedList')} active={s.orderedList} disabled={off} onClick={() => chain().toggleOrderedList().run()}><ListOrdered size={ICON} /></Btn>
      <Btn title={t('editor.taskList')} active={s.taskList} disabled={off} onClick={() => chain().toggleTaskList().run()}><ListTodo size={ICON} /></Btn>
      <Btn title={t('editor.quote')} active={s.blockquote} disabled={off} onClick={() => chain().toggleBlockquote().run()}><Quote size={ICON} /></Btn>
      <Btn title={t('editor.divider')} disabled={off} onClick={() => chain().setHorizontalRule().run()}><Minus size={ICON} /></Btn>
      <Separator />
      <Btn title={t('editor.link')} active={s.link} disabled={off} onClick={() => void editLink(editor, promptText, t('editor.linkUrl'))}><Link size={ICON} /></Btn>
      <Btn title={t('editor.image')} disabled={off} onClick={() => void insertImageByAddress(editor, promptText, t('editor.imageUrl'))}><ImagePlus size={ICON} /></Btn>
      <Btn title={t('editor.attachment')} disabled={off} onClick={() => picker.current?.click()} testId="toolbar-attachment"><Paperclip size={ICON} /></Btn>
      <input
        ref={picker}
        type="file"
        multiple
        hidden
        data-testid="toolbar-file-input"
        onChange={(e) => {
          const files = Array.from(e.target.files ?? []);
          e.target.value = '';
          if (files.length === 0) return;
          if (onPickFile) onPickFile(files);
          else void insertPickedFiles(editor, files);
        }}
      />
      <Btn title={t('editor.recordAudio')} disabled={off || !onRecord} onClick={() => onRecord?.()} testId="toolbar-record"><Mic size={ICON} /></Btn>
      {s.inTable ? (
        <DropButton title={t('editor.tableOps')} label={<Table size={ICON} />} testId="toolbar-table">
          {(close) => <ActionList entries={tableOpsEntries(editor, t, s, onOpenSplit)} close={close} />}
        </DropButton>
      ) : (
        <Btn title={t('editor.insertTable')} disabled={off} onClick={() => chain().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run()} testId="toolbar-table"><Table size={ICON} /></Btn>
      )}
      <Btn title={t('editor.mermaid')} disabled={off} onClick={() => chain().insertMermaid().run()}><Workflow size={ICON} /></Btn>
      <Btn title={t('noteTypes.mindmap')} disabled={off} onClick={() => chain().insertInlineMindmap().run()}><Network size={ICON} /></Btn>
      <Btn title={t('editor.chart')} disabled={off} onClick={() => chain().insertEChart().run()}><ChartBar size={ICON} /></Btn>
      <Btn title={t('editor.mathBlock')} disabled={off} onClick={() => chain().insertMathBlock().run()}><Sigma size={ICON} /></Btn>
      <Btn title={t('editor.checkbox')} disabled={off} onClick={() => chain().insertCheckbox().run()}><SquareCheck size={ICON} /></Btn>
      <Btn title={t('editor.radio')} disabled={off} onClick={() => chain().insertRadio().run()}><CircleDot size={ICON} /></Btn>
      <Separator />
      <Btn title={t('editor.handwriting')} disabled={off} onClick={() => (onDrawingBoard ? onDrawingBoard() : chain().insertHandwriting().run())}><PenTool size={ICON} /></Btn>
      {onOcr ? <Btn title={t('editor.ocr')} onClick={onOcr}><ScanText size={ICON} /></Btn> : null}
      {onScan ? <Btn title={t('editor.scanDocument')} onClick={onScan}><ScanLine size={ICON} /></Btn> : null}
      {onExportPdf ? <Btn title={t('editor.exportPdf')} onClick={onExportPdf}><FileDown size={ICON} /></Btn> : null}
      <div style={{ flex: 1, minWidth: 8 }} />
      <Btn title={`${t('editor.find')} (Ctrl+F)`} onClick={() => onFind?.()} testId="toolbar-find"><Search size={ICON} /></Btn>
      <Btn title={t('editor.undo')} disabled={off || !s.canUndo} onClick={() => chain().undo().run()} testId="toolbar-undo"><Undo2 size={ICON} /></Btn>
      <Btn title={t('editor.redo')} disabled={off || !s.canRedo} onClick={() => chain().redo().run()} testId="toolbar-redo"><Redo2 size={ICON} /></Btn>
    </div>
  );
}
