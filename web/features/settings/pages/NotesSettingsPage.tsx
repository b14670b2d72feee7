import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorMessage } from '../../../core/api';
import { COLLAB_ENABLED_KEY, isCollabSwitchedOn } from '../../../core/collab';
import { useAuthStore } from '../../../core/stores';
import { Button, Card, Modal, Notice, PageHeader, SectionLabel, SettingRow, Toggle, confirmAction, showNotice } from '../../../core/ui';
import { isImageCompressionEnabled, setImageCompressionEnabled } from '../../../core/uploads';

export const DEPTHS = [1, 2, 3, 4, 5] as const;
export const SAVED_NOTE_MS = 2000;

export function NotebookDepthSettings() {
  const { t } = useTranslation();
  const user = useAuthStore((s) => s.user);
  const updateProfile = useAuthStore((s) => s.updateProfile);
  const profileDepth = Number(user?.notebook_max_depth ?? 5) || 5;
  const [depth, setDepth] = useState(profileDepth);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => setDepth(profileDepth), [profileDepth]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  const save = async (): Promise<void> => {
    setSaving(true);
    try {
      await updateProfile({ notebook_max_depth: depth });
      setSaved(true);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setSaved(false), SAVED_NOTE_MS);
    } catch (error) {
      showNotice(getErrorMessage(error));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card>
      <SettingRow label={t('settings.nbDepth')} hint={t('settings.nbDepthHint')} last align="flex-start">
        {user ? (
          <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: 10 }}>
            <div style={{ display: 'flex', gap: 6 }}>
              {DEPTHS.map((d) => (
                <button
                  key={d}
                  type="button"
                  data-testid={`nb-depth-${d}`}
                  aria-pressed={d === depth}
                  onClick={() => setDepth(d)}
                  style={{
                    width: 34,
                    height: 34,
                    borderRadius: 8,
                    border: d === depth ? '2px solid var(--accent)' : '1px solid var(--border)',
                    background: d === depth ? 'var(--accent)' : 'var(--surface)',
                    color: d === depth ? '#fff' : 'var(--text)',
                    cursor: 'pointer',
                    fontWeight: 700,
                  }}
                >
                  {d}
                </button>
              ))}
            </div>
            <div data-testid="nb-preview" style={{ display: 'flex', flexWrap: 'wrap', gap: 4, fontSize: 12, color: 'var(--text-muted)' }}>
              <span>{t('settings.nbDrawer')}</span>
              {Array.from({ length: depth }, (_, i) => (
                <span key={i}>
                  › {t('settings.nbName1')} <small>L{i + 1}</small>
                </span>
              ))}
              <span>· {t('settings.nbCurrentDepth', { count: depth + 1 })}</span>
            </div>
            <Button data-testid="nb-save" disabled={saving} onClick={() => void save()}>
              {saving ? t('settings.nbSaving') : saved ? t('settings.nbSaved') : t('settings.nbSave')}
            </Button>
          </div>
        ) : (
          <span>{t('app.loading')}</span>
        )}
      </SettingRow>
    </Card>
  );
}

export function NotesEditorSettings({ reload = () => window.location.reload() }: { reload?: () => void }) {
  const { t } = useTranslation();
  const [compress, setCompress] = useState(isImageCompressionEnabled);
  const [askOff, setAskOff] = useState(false);
  const [collab, setCollab] = useState(isCollabSwitchedOn);

  const changeCompress = (on: boolean): void => {
    if (on) {
      setImageCompressionEnabled(true);
      setCompress(true);
    } else {
      setAskOff(true);
    }
  };

  const changeCollab = async (on: boolean): Promise<void> => {
    try {
      localStorage.setItem(COLLAB_ENABLED_KEY, on ? 'true' : 'false');
    } catch {
      // Storage refused: nothing changes after the reload either.
    }
    setCollab(on);
    if (await confirmAction(on ? t('settings.collabConfirmOn') : t('settings.collabConfirmOff'))) reload();
  };

  return (
    <>
      <Card>
        <SettingRow label={t('settings.imgCompress')}>
          <Toggle checked={compress} onChange={changeCompress} label={t('settings.imgCompress')} />
        </SettingRow>
        <SettingRow
          label={
            <span style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              {t('settings.collab')}
              {!collab ? <span style={{ fontSize: 11, padding: '1px 6px', borderRadius: 6, background: 'var(--surface-sunk)' }}>{t('settings.collabOffRec')}</span> : null}
            </span>
          }
          last
        >
          <Toggle checked={collab} onChange={(on) => void changeCollab(on)} label={t('settings.collab')} />
        </SettingRow>
      </Card>
      <div style={{ height: 12 }} />
      <Notice tone="neutral">{t('settings.notesBase64Tip')}</Notice>
      <Modal
        open={askOff}
        onClose={() => setAskOff(false)}
        title={t('settings.imgDisableTitle')}
        footer={
          <>
            <Button variant="secondary" data-testid="img-off-cancel" onClick={() => setAskOff(false)}>
              {t('app.cancel')}
            </Button>
            <Button
              variant="danger"
              data-testid="img-off-confirm"
              onClick={() => {
                setImageCompressionEnabled(false);
                setCompress(false);
                setAskOff(false);
              }}
            >
              {t('settings.imgDisableConfirm')}
            </Button>
          </>
        }
      >
        <p style={{ margin: 0 }}>{t('settings.imgDisableBody')}</p>
      </Modal>
    </>
  );
}

export function NotesSettingsPage() {
  const { t } = useTranslation();
  return (
    <div data-testid="settings-notes">
      <PageHeader title={t('settings.notesTitle')} subtitle={t('settings.notesSubtitle')} />
      <SectionLabel>{t('settings.sectionStructure')}</SectionLabel>
      <NotebookDepthSettings />
      <div style={{ height: 20 }} />
      <SectionLabel>{t('settings.sectionEditor')}</SectionLabel>
      <NotesEditorSettings />
    </div>
  );
}
