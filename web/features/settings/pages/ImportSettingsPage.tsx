// The import tab: notes from a Markdown export (several .md/.txt files) or an ENEX export into a
// chosen notebook, through the notes store's bulk create.
import { FileText, Upload } from 'lucide-react';
import { type ChangeEvent, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorMessage } from '../../../core/api/errors';
import { flattenNotebookTree } from '../../../core/content/notebook-tree';
import { serializeHtmlContent } from '../../../core/content/envelope';
import { type ImportFile, type PreparedImport, importReport, prepareImport, prepareTextImport } from '../../../core/library/note-list/markdown-import';
import { useNotesStore } from '../../../core/stores/notes';
import { Button, Card, PageHeader, Spinner } from '../../../core/ui';
import { Modal } from '../../../core/ui/Modal';
import { parseEnex } from '../enex';

export type ImportFormat = 'notion' | 'evernote';

const ACCEPT: Record<ImportFormat, string> = { notion: '.md,.txt', evernote: '.enex' };

/** The notes of ENEX files (each read as UTF-8 and split into notes); files of another kind are skipped. */
export function prepareEnexImport(files: readonly ImportFile[], untitled: string): Promise<PreparedImport> {
  // A file that is not a well-formed export (or carries declarations) fails the whole import with
  // a clear message rather than importing part of it.
  return prepareTextImport(files, (name) => /\.enex$/i.test(name), (_name, text) =>
    parseEnex(text, untitled).map((note) => ({ title: note.title, content: serializeHtmlContent(note.content) })),
  );
}

export function ImportDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const notebooks = useNotesStore((s) => s.notebooks);
  const [format, setFormat] = useState<ImportFormat>('notion');
  const [chosen, setChosen] = useState<string>('');
  const [importing, setImporting] = useState(false);
  const [result, setResult] = useState<{ kind: 'ok' | 'error'; text: string; extra?: string | null } | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const flat = useMemo(() => flattenNotebookTree(notebooks), [notebooks]);

  useEffect(() => {
    if (useNotesStore.getState().notebooks.length === 0) void useNotesStore.getState().fetchNotebooks().catch(() => undefined);
  }, []);

  const target = chosen && notebooks.some((nb) => String(nb.id) === chosen) ? chosen : notebooks[0] ? String(notebooks[0].id) : '';

  const start = () => {
    if (!target) {
      setResult({ kind: 'error', text: t('settings.importSelectTarget') });
      return;
    }
    fileInput.current?.click();
  };

  const run = async (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.target.files ?? []);
    event.target.value = '';
    if (files.length === 0 || importing) return;
    if (!target) {
      setResult({ kind: 'error', text: t('settings.importSelectTarget') });
      return;
    }
    setImporting(true);
    setResult(null);
    try {
      const prepared = format === 'notion' ? await prepareImport(files) : await prepareEnexImport(files, t('settings.importUntitled'));
      const answer = await useNotesStore.getState().importNotes(target, prepared.items);
      const report = importReport(prepared, answer, t);
      setResult({ kind: 'ok', text: report.message, extra: report.unreadable });
    } catch (error) {
      const message = getErrorMessage(error);
      const text = /^ENEX_/.test(message) ? t('settings.importEnexInvalid') : message || t('settings.importFailed');
      setResult({ kind: 'error', text });
    } finally {
      setImporting(false);
    }
  };

  const formatButton = (value: ImportFormat, label: string) => (
    <button
      type="button"
      data-testid={`import-format-${value}`}
      aria-pressed={format === value}
      onClick={() => setFormat(value)}
      disabled={importing}
      style={{
        flex: 1,
        padding: '8px 10px',
        borderRadius: 8,
        border: `1px solid ${format === value ? 'var(--accent)' : 'var(--border)'}`,
        background: format === value ? 'var(--accent-soft, var(--surface-2))' : 'var(--surface)',
        color: 'var(--text)',
        cursor: 'pointer',
        fontWeight: format === value ? 600 : 400,
      }}
    >
      {label}
    </button>
  );

  return (
    <Modal open onClose={onClose} title={t('settings.impTitle')} width={460} footer={<Button onClick={onClose}>{t('app.close')}</Button>}>
      <div data-testid="import-dialog" style={{ display: 'flex', flexDirection: 'column', gap: 14 }}>
        <div>
          <div style={{ fontSize: 13, fontWeight: 600, marginBottom: 6 }}>{t('settings.importChooseFormat')}</div>
          <div style={{ display: 'flex', gap: 8 }}>
            {formatButton('notion', t('settings.importNotionExport'))}
            {formatButton('evernote', 'Evernote (.enex)')}
          </div>
          <p data-testid="import-format-desc" style={{ margin: '6px 0 0', fontSize: 12, color: 'var(--text-muted)' }}>
            {format === 'notion' ? t('settings.importDescNotion') : t('settings.importDescEvernote')}
          </p>
        </div>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 6, fontSize: 13, fontWeight: 600 }}>
          {t('settings.importToNotebook')}
          <select
            data-testid="import-notebook"
            value={target}
            disabled={importing}
            onChange={(e) => setChosen(e.target.value)}
            style={{ padding: '7px 8px', borderRadius: 8, border: '1px solid var(--border)', background: 'var(--surface)', color: 'var(--text)', fontWeight: 400 }}
          >
            {flat.length === 0 ? (
              <option value="">{t('settings.importNoNotebookHint')}</option>
            ) : (
              flat.map(({ notebook, depth }) => (
                <option key={String(notebook.id)} value={String(notebook.id)}>
                  {depth > 0 ? `${'   '.repeat(depth)}└ ${notebook.name}` : notebook.name}
                </option>
              ))
            )}
          </select>
        </label>
        <input
          ref={fileInput}
          data-testid="import-file-input"
          type="file"
          hidden
          multiple={format === 'notion'}
          accept={ACCEPT[format]}
          onChange={(e) => void run(e)}
        />
        <Button variant="primary" data-testid="import-choose" disabled={importing || !target} onClick={start} block>
          {importing ? <Spinner size={14} /> : <Upload size={14} />} {importing ? t('settings.importImporting') : t('settings.importChooseAndImport')}
        </Button>
        {result ? (
          <div data-testid="import-result" role="status" style={{ fontSize: 13, color: result.kind === 'ok' ? 'var(--success, #16a34a)' : 'var(--danger, #dc2626)' }}>
            <div>{result.text}</div>
            {result.extra ? <div style={{ color: 'var(--danger, #dc2626)' }}>{result.extra}</div> : null}
          </div>
        ) : null}
      </div>
    </Modal>
  );
}

export function ImportSettingsPage() {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const card = (title: string, ext: string) => (
    <Card style={{ flex: 1, padding: 16, display: 'flex', alignItems: 'center', gap: 12 }}>
      <FileText size={22} />
      <div>
        <div style={{ fontWeight: 700 }}>{title}</div>
        <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{ext}</div>
      </div>
    </Card>
  );
  return (
    <div data-testid="settings-import">
      <PageHeader title={t('settings.impTitle')} subtitle={t('settings.impSubtitle')} />
      <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
        {card(t('settings.impNotion'), t('settings.impNotionExt'))}
        {card(t('settings.impEvernote'), t('settings.impEvernoteExt'))}
      </div>
      <button
        type="button"
        data-testid="import-open"
        onClick={() => setOpen(true)}
        style={{
          width: '100%',
          padding: '32px 16px',
          border: '2px dashed var(--border)',
          borderRadius: 18,
          background: 'transparent',
          color: 'var(--text)',
          cursor: 'pointer',
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          gap: 6,
        }}
      >
        <Upload size={28} />
        <span style={{ fontWeight: 700 }}>{t('settings.impDrop')}</span>
        <span style={{ fontSize: 12, color: 'var(--text-muted)' }}>{t('settings.impDropHint')}</span>
        <span style={{ marginTop: 6, color: 'var(--accent)', fontWeight: 600 }}>{t('settings.impStart')}</span>
      </button>
      {open ? <ImportDialog onClose={() => setOpen(false)} /> : null}
    </div>
  );
}
