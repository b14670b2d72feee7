// Settings ▸ Storage: the space the user's data takes on the server, by module, and in the
// desktop shell where the built-in server keeps its data, with the move of that directory.
// The shell does the move itself (copy, check, switch, restart); this page only starts it,
// shows its progress and, after the restart, the outcome the shell kept.
import { AlertTriangle, CheckCircle2, FileText, HardDrive, Info, ListChecks, Mail, Paperclip, Sparkles } from 'lucide-react';
import { type ReactNode, useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { systemApi } from '../../../core/api';
import { desktopBridge, invoke, isDesktopShell } from '../../../core/host/desktop';
import type { Unlisten } from '../../../core/host/desktop-bridge';
import { Button, Card, DonutChart, Notice, PageHeader, SettingRow } from '../../../core/ui';
import { STORAGE_CATEGORIES, type StorageBreakdown, type StorageCategoryKey, formatBytes, parseBreakdown, progressPercent } from './format';

const ICONS: Record<StorageCategoryKey, ReactNode> = {
  notes: <FileText size={15} />,
  mail: <Mail size={15} />,
  attachments: <Paperclip size={15} />,
  tasks: <ListChecks size={15} />,
  ai: <Sparkles size={15} />,
  other: <HardDrive size={15} />,
};

type Outcome = { kind: 'ok' } | { kind: 'failed' } | { kind: 'error'; message: string };

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The question's text: what OK and what Cancel do; there is no third answer. */
export function migrateQuestion(t: (key: string) => string): string {
  return [
    t('settings.stgMigrateTitle'),
    '',
    `OK = ${t('settings.stgMigrateAuto')}`,
    `   ${t('settings.stgMigrateAutoHint')}`,
    '',
    `Cancel = ${t('settings.stgMigrateRepoint')}`,
    `   ${t('settings.stgMigrateRepointHint')}`,
  ].join('\n');
}

export function StorageSettingsPage() {
  const { t } = useTranslation();
  const desktop = isDesktopShell();
  const [breakdown, setBreakdown] = useState<StorageBreakdown | null>(null);
  const [storageMode, setStorageMode] = useState<'icloud' | 'local' | null>(null);
  const [dataDir, setDataDir] = useState('');
  const [progress, setProgress] = useState<number | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);

  useEffect(() => {
    let live = true;
    systemApi
      .storageBreakdown()
      .then((answer) => {
        if (live) setBreakdown(parseBreakdown(answer));
      })
      .catch(() => undefined);
    if (desktop) {
      void (async () => {
        // The outcome first: the shell forgets it once it has been read.
        try {
          const result = await invoke('take_migrate_result');
          if (live && result === 'success') setOutcome({ kind: 'ok' });
          else if (live && result === 'failed') setOutcome({ kind: 'failed' });
        } catch {
          // Nothing to report.
        }
        try {
          const mode = await invoke('get_storage_mode');
          if (!live) return;
          setStorageMode(mode === 'icloud' ? 'icloud' : 'local');
          const dir = await invoke('get_current_data_dir');
          if (live) setDataDir(typeof dir === 'string' ? dir : '');
        } catch {
          // The blocks show empty values.
        }
      })();
    }
    return () => {
      live = false;
    };
  }, [desktop]);

  // The move's progress and errors, while the page is shown. The move itself goes on when
  // the page is left: the shell restarts the application when it is done.
  useEffect(() => {
    const events = desktopBridge()?.event;
    if (!events) return undefined;
    let live = true;
    const stops: Unlisten[] = [];
    const keep = (stop: Unlisten): void => {
      if (live) stops.push(stop);
      else stop();
    };
    events
      .listen('migrate-progress', (event) => {
        if (live) setProgress(progressPercent(event.payload));
      })
      .then(keep, () => undefined);
    events
      .listen<unknown>('migrate-error', (event) => {
        if (!live) return;
        setProgress(null);
        setOutcome({ kind: 'error', message: typeof event.payload === 'string' ? event.payload : errorText(event.payload) });
      })
      .then(keep, () => undefined);
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, []);

  const changeDir = useCallback(async () => {
    const dialog = desktopBridge()?.dialog;
    if (!dialog) return;
    let newDir: string | null = null;
    let mode: 'auto' | 'repoint';
    try {
      const picked = await dialog.open({ directory: true, multiple: false, title: t('settings.stgPickDir') });
      newDir = Array.isArray(picked) ? (picked[0] ?? null) : picked;
      if (!newDir) return;
      mode = (await dialog.confirm(migrateQuestion(t))) === true ? 'auto' : 'repoint';
    } catch (error) {
      // A dialog that could not be shown starts no move.
      setOutcome({ kind: 'error', message: errorText(error) });
      return;
    }
    setOutcome(null);
    setProgress(0);
    try {
      await invoke('migrate_data_dir', { newDir, mode });
    } catch (error) {
      setProgress(null);
      setOutcome({ kind: 'error', message: errorText(error) });
    }
  }, [t]);

  const segments = breakdown ? STORAGE_CATEGORIES.filter((c) => breakdown.bytes[c.key] > 0).map((c) => ({ value: breakdown.bytes[c.key], color: c.color })) : [];
  const [number, unit] = breakdown ? formatBytes(breakdown.total).split(' ') : ['—', ''];
  const total = breakdown?.total ?? 0;

  return (
    <div data-testid="settings-storage" style={{ display: 'flex', flexDirection: 'column', gap: 16 }}>
      <PageHeader title={t('settings.stgTitle')} subtitle={t('settings.stgSubtitle')} />
      {outcome ? (
        <div data-testid={`storage-outcome-${outcome.kind}`}>
          <Notice tone={outcome.kind === 'ok' ? 'accent' : 'neutral'} icon={outcome.kind === 'ok' ? <CheckCircle2 size={16} /> : <AlertTriangle size={16} />}>
            {outcome.kind === 'ok'
              ? t('settings.stgMigrateOk')
              : outcome.kind === 'failed'
                ? t('settings.stgMigrateFailed')
                : t('settings.stgMigrateErr', { msg: outcome.message })}
          </Notice>
        </div>
      ) : null}
      <Card style={{ padding: 22 }}>
        <div style={{ display: 'flex', gap: 28, alignItems: 'center', flexWrap: 'wrap' }}>
          <div data-testid="storage-donut" data-segments={segments.length}>
            <DonutChart segments={segments} size={196} thickness={26}>
              <span data-testid="storage-total-number" style={{ fontSize: 30, fontWeight: 800, color: 'var(--text)', lineHeight: 1.1 }}>
                {number}
              </span>
              {breakdown ? (
                <span data-testid="storage-total-unit" style={{ fontSize: 12.5, color: 'var(--text-muted)' }}>
                  {unit} {t('settings.stgUsed')}
                </span>
              ) : null}
            </DonutChart>
          </div>
          <div style={{ flex: 1, minWidth: 240 }}>
            <div style={{ fontSize: 13, fontWeight: 700, color: 'var(--text-muted)', marginBottom: 8 }}>{t('settings.stgBreakdown')}</div>
            {STORAGE_CATEGORIES.map((c) => {
              const bytes = breakdown?.bytes[c.key] ?? 0;
              return (
                <div key={c.key} data-testid={`storage-cat-${c.key}`} style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 0', fontSize: 13.5 }}>
                  <span style={{ width: 10, height: 10, borderRadius: 3, background: c.color, flex: 'none' }} />
                  <span style={{ color: c.color, display: 'flex' }}>{ICONS[c.key]}</span>
                  <span style={{ flex: 1, minWidth: 0, color: 'var(--text)' }}>{t(c.label)}</span>
                  <span data-testid={`storage-pct-${c.key}`} style={{ width: 48, textAlign: 'end', color: 'var(--text-muted)' }}>
                    {total > 0 ? `${Math.round((bytes / total) * 100)}%` : '—'}
                  </span>
                  <span data-testid={`storage-bytes-${c.key}`} style={{ width: 84, textAlign: 'end', fontWeight: 600, color: 'var(--text)' }}>
                    {formatBytes(bytes)}
                  </span>
                </div>
              );
            })}
          </div>
        </div>
      </Card>
      {desktop ? (
        <>
          <Card>
            {storageMode ? (
              <SettingRow label={t('settings.stgLocation')} hint={t('settings.stgLocationHint')}>
                <span data-testid="storage-mode" style={{ fontSize: 13.5, color: 'var(--text)' }}>
                  {storageMode === 'icloud' ? t('settings.stgLocationICloud') : t('settings.stgLocationLocal')}
                </span>
              </SettingRow>
            ) : null}
            <SettingRow
              label={t('settings.stgCurrentDir')}
              hint={<span data-testid="storage-data-dir" style={{ wordBreak: 'break-all' }}>{dataDir || '—'}</span>}
              last
            >
              <Button data-testid="storage-change-dir" disabled={progress !== null} onClick={() => void changeDir()}>
                {progress !== null ? t('settings.stgMigrating', { pct: progress }) : t('settings.stgChangeDir')}
              </Button>
            </SettingRow>
          </Card>
          <Notice tone="info" icon={<Info size={16} />}>
            {t('settings.stgDesktopNote')}
          </Notice>
        </>
      ) : null}
    </div>
  );
}
