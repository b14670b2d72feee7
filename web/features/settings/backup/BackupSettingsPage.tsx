// The data tab: an encrypted backup of chosen modules and shelves, and its restore.
import { Download, Info, Lock, Upload } from 'lucide-react';
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { shelfApi } from '../../../core/api';
import { Button, Card, DANGER, Notice, PageHeader, SUCCESS, SectionLabel, Spinner, TextInput, confirmAction } from '../../../core/ui';
import {
  type BackupModules,
  DEFAULT_ATTACHMENT_MAX_MB,
  MIN_BACKUP_PASSWORD,
  backupFileName,
  buildExportRequest,
  exportEncryptedBackup,
  failureText,
  isInvalidPassword,
  parseAttachmentCap,
  restoreEncryptedBackup,
  restoreSummaryParts,
  saveDownload,
} from './backup-api';

interface ShelfChoice {
  id: string;
  name: string;
}

type Action = 'idle' | 'exporting' | 'importing';
type Line = { kind: 'ok' | 'error'; text: string } | null;

const MODULE_KEYS: readonly { key: keyof BackupModules; label: string }[] = [
  { key: 'notes', label: 'settings.expModNotes' },
  { key: 'mail', label: 'settings.expModMail' },
  { key: 'ai', label: 'settings.expModAi' },
  { key: 'tasks', label: 'settings.expModTasks' },
];

/**
 * The shelf selection after one box changes: null stands for every shelf (also those added later).
 * Unticking one of all starts from the full set; reaching the full set returns to all.
 */
export function toggleShelf(selection: readonly string[] | null, all: readonly string[], id: string): string[] | null {
  const current = selection ?? all;
  const next = current.includes(id) ? current.filter((s) => s !== id) : [...current, id];
  return all.every((s) => next.includes(s)) ? null : next;
}

function lineStyle(kind: 'ok' | 'error'): CSSProperties {
  return { fontSize: 13, marginTop: 10, color: kind === 'ok' ? SUCCESS : DANGER };
}

export function BackupSettingsPage() {
  const { t } = useTranslation();
  const [shelves, setShelves] = useState<ShelfChoice[]>([]);
  const [modules, setModules] = useState<BackupModules>({ notes: true, mail: true, ai: true, tasks: true });
  const [selection, setSelection] = useState<string[] | null>(null);
  const [capText, setCapText] = useState(String(DEFAULT_ATTACHMENT_MAX_MB));
  const [password, setPassword] = useState('');
  const [action, setAction] = useState<Action>('idle');
  const [exportLine, setExportLine] = useState<Line>(null);
  const [file, setFile] = useState<File | null>(null);
  const [restorePassword, setRestorePassword] = useState('');
  const [restoreLine, setRestoreLine] = useState<Line>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    shelfApi
      .list<{ id?: unknown; name?: unknown }>()
      .then((items) => {
        if (!mounted.current) return;
        setShelves(items.filter((s) => s.id !== undefined && s.id !== null).map((s) => ({ id: String(s.id), name: typeof s.name === 'string' ? s.name : String(s.id) })));
      })
      .catch(() => undefined);
    return () => {
      mounted.current = false;
    };
  }, []);

  const busy = action !== 'idle';
  const nothingChosen = !Object.values(modules).some(Boolean);
  const allIds = shelves.map((s) => s.id);
  const chosen = (id: string) => selection === null || selection.includes(id);

  const runExport = async () => {
    if (busy) return;
    setExportLine(null);
    setRestoreLine(null);
    if (password.length < MIN_BACKUP_PASSWORD) {
      setExportLine({ kind: 'error', text: t('settings.expPwTooShort') });
      return;
    }
    if (nothingChosen) return;
    setAction('exporting');
    try {
      const body = buildExportRequest(password, modules, parseAttachmentCap(capText), selection);
      const blob = await exportEncryptedBackup(body);
      saveDownload(blob, backupFileName());
      if (!mounted.current) return;
      setPassword('');
      setExportLine({ kind: 'ok', text: t('settings.expExportOk') });
    } catch (error) {
      if (mounted.current) setExportLine({ kind: 'error', text: failureText(error, t('app.error')) });
    } finally {
      if (mounted.current) setAction('idle');
    }
  };

  const runRestore = async () => {
    if (busy) return;
    setExportLine(null);
    setRestoreLine(null);
    if (!file) {
      setRestoreLine({ kind: 'error', text: t('settings.expFileRequired') });
      return;
    }
    if (restorePassword.length < MIN_BACKUP_PASSWORD) {
      setRestoreLine({ kind: 'error', text: t('settings.expPwRequired') });
      return;
    }
    if (!(await confirmAction(t('settings.expMergeConfirm')))) return;
    setAction('importing');
    try {
      const counts = await restoreEncryptedBackup(file, restorePassword, file.name);
      if (!mounted.current) return;
      setRestoreLine({ kind: 'ok', text: `${t('settings.expImportDone')}: ${restoreSummaryParts(counts, t).join(' / ')}` });
      setFile(null);
      setRestorePassword('');
      if (fileInput.current) fileInput.current.value = '';
    } catch (error) {
      if (!mounted.current) return;
      setRestoreLine({ kind: 'error', text: isInvalidPassword(error) ? t('settings.expInvalidPassword') : failureText(error, t('app.error')) });
    } finally {
      if (mounted.current) setAction('idle');
    }
  };

  const checkbox = (testId: string, checked: boolean, onChange: () => void, label: string) => (
    <label key={testId} style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 14, cursor: 'pointer', padding: '4px 0' }}>
      <input type="checkbox" data-testid={testId} checked={checked} onChange={onChange} disabled={busy} />
      <span>{label}</span>
    </label>
  );

  return (
    <div data-testid="settings-backup">
      <PageHeader title={t('settings.expTitle')} subtitle={t('settings.expSubtitle')} />

      <SectionLabel icon={<Lock size={14} />}>{t('settings.expEncrypted')}</SectionLabel>
      <Card style={{ padding: '18px 22px' }}>
        <Notice icon={<Info size={16} />} tone="info">
          {t('settings.expIncludes')}
        </Notice>
        <div style={{ fontSize: 14, fontWeight: 600, margin: '16px 0 6px' }}>{t('settings.expModules')}</div>
        <div data-testid="backup-modules" style={{ display: 'flex', flexWrap: 'wrap', gap: '4px 20px' }}>
          {MODULE_KEYS.map((m) => checkbox(`backup-module-${m.key}`, modules[m.key], () => setModules((prev) => ({ ...prev, [m.key]: !prev[m.key] })), t(m.label)))}
        </div>
        {modules.notes && shelves.length > 0 ? (
          <div data-testid="backup-shelves" style={{ marginTop: 10, border: '1px solid var(--border)', borderRadius: 10, padding: '8px 12px' }}>
            <div style={{ fontSize: 13, color: 'var(--text-muted)', marginBottom: 4 }}>{t('settings.expShelves')}</div>
            {checkbox('backup-shelves-all', selection === null, () => setSelection(selection === null ? [] : null), t('settings.expShelvesAll'))}
            <div style={{ maxHeight: 180, overflowY: 'auto', paddingInlineStart: 18 }}>
              {shelves.map((s) => checkbox(`backup-shelf-${s.id}`, chosen(s.id), () => setSelection((prev) => toggleShelf(prev, allIds, s.id)), s.name))}
            </div>
          </div>
        ) : null}

        <div style={{ marginTop: 16, display: 'flex', alignItems: 'center', gap: 8 }}>
          <label htmlFor="backup-att-max" style={{ fontSize: 14 }}>
            {t('settings.expAttMax')}
          </label>
          <input
            id="backup-att-max"
            data-testid="backup-att-max"
            type="number"
            min={0}
            max={4096}
            step={1}
            value={capText}
            disabled={busy}
            onChange={(e) => setCapText(e.target.value)}
            onBlur={() => setCapText(String(parseAttachmentCap(capText)))}
            style={{ width: 90, padding: '6px 8px', borderRadius: 8, border: '1px solid var(--border)', background: 'var(--surface)', color: 'var(--text)' }}
          />
          <span>MB</span>
        </div>
        <div style={{ fontSize: 12.5, color: 'var(--text-muted)', marginTop: 4 }}>{t('settings.expAttMaxHint')}</div>

        <div style={{ marginTop: 16 }}>
          <TextInput
            block
            type="password"
            data-testid="backup-password"
            label={t('settings.expSetPassword')}
            placeholder={t('settings.expPasswordPh')}
            value={password}
            autoComplete="new-password"
            onChange={(e) => setPassword(e.target.value)}
          />
          <div style={{ fontSize: 12.5, color: DANGER, marginTop: 4 }}>{t('settings.expPasswordWarn')}</div>
        </div>

        <div style={{ marginTop: 16, display: 'flex', alignItems: 'center', gap: 12 }}>
          <Button
            variant="primary"
            data-testid="backup-export"
            disabled={busy || password.length < MIN_BACKUP_PASSWORD || nothingChosen}
            onClick={() => void runExport()}
          >
            {action === 'exporting' ? <Spinner size={14} /> : <Download size={15} />}
            {action === 'exporting' ? t('settings.expExporting') : t('settings.expExportBtn')}
          </Button>
          {nothingChosen ? (
            <span data-testid="backup-nothing" style={{ fontSize: 13, color: DANGER }}>
              {t('settings.expNothing')}
            </span>
          ) : null}
        </div>
        {exportLine ? (
          <div data-testid={exportLine.kind === 'ok' ? 'backup-export-ok' : 'backup-export-error'} style={lineStyle(exportLine.kind)}>
            {exportLine.text}
          </div>
        ) : null}
      </Card>

      <SectionLabel icon={<Upload size={14} />}>{t('settings.expRestore')}</SectionLabel>
      <Card style={{ padding: '18px 22px' }}>
        <div style={{ fontSize: 13.5, color: 'var(--text-muted)' }}>{t('settings.expRestoreDesc')}</div>
        <div style={{ marginTop: 12, display: 'flex', alignItems: 'center', gap: 10 }}>
          <input
            ref={fileInput}
            type="file"
            data-testid="restore-file"
            accept=".tavrin,application/octet-stream"
            style={{ display: 'none' }}
            onChange={(e) => setFile(e.target.files?.[0] ?? null)}
          />
          <Button variant="secondary" data-testid="restore-choose" disabled={busy} onClick={() => fileInput.current?.click()}>
            {t('settings.expChooseFile')}
          </Button>
          <span data-testid="restore-file-name" style={{ fontSize: 13, color: 'var(--text-muted)', overflowWrap: 'anywhere' }}>
            {file ? file.name : t('settings.expNoFile')}
          </span>
        </div>
        <div style={{ marginTop: 12 }}>
          <TextInput
            block
            type="password"
            data-testid="restore-password"
            label={t('settings.expBackupPassword')}
            placeholder={t('settings.expBackupPasswordPh')}
            value={restorePassword}
            autoComplete="off"
            onChange={(e) => setRestorePassword(e.target.value)}
          />
        </div>
        <div style={{ marginTop: 14 }}>
          <Button variant="primary" data-testid="restore-run" disabled={busy || !file || restorePassword.length < MIN_BACKUP_PASSWORD} onClick={() => void runRestore()}>
            {action === 'importing' ? <Spinner size={14} /> : null}
            {action === 'importing' ? t('settings.expImporting') : t('settings.expRestoreBtn')}
          </Button>
        </div>
        {restoreLine ? (
          <div data-testid={restoreLine.kind === 'ok' ? 'restore-ok' : 'restore-error'} style={lineStyle(restoreLine.kind)}>
            {restoreLine.text}
          </div>
        ) : null}
      </Card>
    </div>
  );
}
