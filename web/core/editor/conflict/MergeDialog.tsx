import { type CSSProperties, type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { getErrorStatus } from '../../api/errors';
import { serializeDocContent } from '../../content/envelope';
import { onAppEvent } from '../../platform/events';
import { getClientId, getDeviceId } from '../../platform/ids';
import { useNotesStore } from '../../stores/notes';
import { Button, Spinner } from '../../ui/controls';
import { Modal } from '../../ui/Modal';
import { emitSaveStatus } from '../session/save-status';
import { type ConflictPeer, isQuiet, readPeers, submitResolution } from './conflict-api';
import { type MergeChoice, applyMergeChoices, uniformChoices } from './hunks';
import { latestOnly, loadConflictState } from './load-state';
import { type BlockPreview, type MergeRow, type MergeView, mergeView } from './merge-view';
import { clearConflictOf, finishMerge, localConflictedCopy } from './resolution';

export const MERGE_DIALOG_WIDTH = 860;
export const NOTE_PRESENCE_EVENT = 'tavrin:note-presence';
export const NOTE_UPDATED_EVENT = 'tavrin:note-updated';

export interface NotePresenceDetail {
  noteId: string;
  peers: unknown;
}

export interface MergeDialogProps {
  noteId: string;
  open: boolean;
  onClose: () => void;
}

type SubmitError = 'stale' | 'network' | null;

const note = (background: string, color: string): CSSProperties => ({
  background,
  color,
  borderRadius: 8,
  padding: '8px 12px',
  fontSize: 13,
  marginBottom: 10,
});
const INFO = note('#E0F2FE', '#075985');
const WARN = note('var(--warn-bg)', 'var(--warn)');
const OK = note('var(--ok-bg)', 'var(--ok)');
const ERROR = note('#FEE2E2', '#B91C1C');

function Previews({ blocks }: { blocks: BlockPreview[] }) {
  const { t } = useTranslation();
  if (blocks.length === 0) return <div style={{ color: 'var(--text-subtle)' }}>—</div>;
  return (
    <>
      {blocks.map((block, i) => (
        <div key={i} style={{ marginBottom: 6 }}>
          <div style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word', fontSize: 13 }}>{block.markdown === '' ? '—' : block.markdown}</div>
          {block.gone.map((a) => (
            <div key={a.id} style={{ fontSize: 12, color: 'var(--warn)' }}>
              {t('conflict.attachmentGone', { name: a.name })}
            </div>
          ))}
        </div>
      ))}
    </>
  );
}

function ChangeRow({ row, choice, onChoose }: { row: Extract<MergeRow, { kind: 'change' }>; choice: MergeChoice; onChoose: (c: MergeChoice) => void }) {
  const { t } = useTranslation();
  const cell: CSSProperties = { flex: '1 1 0', minWidth: 0, padding: 8, borderRadius: 6, border: '1px solid var(--border)' };
  const picked = (side: 'left' | 'right'): CSSProperties =>
    choice === side || choice === 'both' ? { ...cell, border: '1px solid var(--accent)', background: 'var(--surface-alt)' } : { ...cell, opacity: 0.65 };
  const option = (value: MergeChoice, label: string, extra: { disabled?: boolean; title?: string } = {}): ReactNode => (
    <Button size="sm" variant={choice === value ? 'primary' : 'secondary'} aria-pressed={choice === value} onClick={() => onChoose(value)} {...extra}>
      {label}
    </Button>
  );
  return (
    <div data-testid="merge-change" style={{ border: '1px solid var(--border-strong)', borderRadius: 8, padding: 8, marginBottom: 8 }}>
      <div style={{ display: 'flex', gap: 8 }}>
        <div style={picked('left')} data-testid="merge-left">
          <Previews blocks={row.left} />
        </div>
        <div style={picked('right')} data-testid="merge-right">
          <Previews blocks={row.right} />
        </div>
      </div>
      {row.formatOnly ? <div style={{ fontSize: 12, color: 'var(--text-muted)', marginTop: 6 }}>{t('conflict.formatOnlyDiff')}</div> : null}
      <div style={{ display: 'flex', gap: 6, marginTop: 8 }}>
        {option('left', t('conflict.takeLeft'))}
        {option('right', t('conflict.takeRight'))}
        {option('both', t('conflict.takeBoth'), row.formatOnly ? { disabled: true, title: t('conflict.takeBothWouldDuplicate') } : {})}
      </div>
    </div>
  );
}

/**
 * Resolves a note's conflict block by block: the server head on the left, this device's refused
 * copy on the right, and for each differing stretch the user's pick.
 */
export function MergeDialog({ noteId, open, onClose }: MergeDialogProps) {
  const { t } = useTranslation();
  const [view, setView] = useState<MergeView | null>(null);
  const [choices, setChoices] = useState<MergeChoice[]>([]);
  const [peers, setPeers] = useState<{ peers: ConflictPeer[]; quiet: boolean }>({ peers: [], quiet: true });
  const [headChanged, setHeadChanged] = useState(false);
  const [submitError, setSubmitError] = useState<SubmitError>(null);
  const [submitting, setSubmitting] = useState(false);
  // Our side is the copy kept on this device when there is one, else the server's version of it.
  const loader = useMemo(
    () =>
      latestOnly(async (id: string, deviceId: string) => {
        const local = await localConflictedCopy(useNotesStore, id);
        return { load: await loadConflictState(id, deviceId, local), local };
      }),
    [],
  );
  // The kept local copy the shown comparison was built from.
  const mergedFromRef = useRef<string | null>(null);
  const submittingRef = useRef(false);

  const reload = useCallback(
    async (clearStaleError: boolean) => {
      let answer;
      try {
        answer = await loader(noteId, getDeviceId());
      } catch {
        return;
      }
      if (answer.stale) return;
      mergedFromRef.current = answer.value.local;
      const next = mergeView(answer.value.load);
      setView(next);
      if (next.kind === 'compare') {
        setChoices(uniformChoices(next.hunks));
        setPeers({ peers: next.peers, quiet: next.quiet });
        if (clearStaleError) setSubmitError(null);
      }
      if (next.kind === 'already-resolved') {
        clearConflictOf(useNotesStore, noteId);
        emitSaveStatus('saved');
      }
    },
    [loader, noteId],
  );

  useEffect(() => {
    if (!open) {
      loader.cancel();
      return;
    }
    setView(null);
    setHeadChanged(false);
    setSubmitError(null);
    void reload(false);
    const stopPresence = onAppEvent<NotePresenceDetail>(NOTE_PRESENCE_EVENT, (detail) => {
      if (detail?.noteId !== noteId) return;
      const list = readPeers(detail.peers);
      setPeers({ peers: list, quiet: isQuiet(list) });
    });
    const stopUpdated = onAppEvent<{ noteId?: string }>(NOTE_UPDATED_EVENT, (detail) => {
      if (detail?.noteId !== noteId || submittingRef.current) return;
      setHeadChanged(true);
      void reload(true);
    });
    return () => {
      stopPresence();
      stopUpdated();
      loader.cancel();
    };
  }, [open, noteId, loader, reload]);

  const compare = view?.kind === 'compare' ? view : null;
  const waiting = compare !== null && compare.changes > 0 && !peers.quiet;
  const canSubmit = compare !== null && compare.headRev !== null && !waiting && !submitting;

  const submit = async (): Promise<void> => {
    if (!compare || compare.headRev === null) return;
    const content = serializeDocContent(applyMergeChoices(compare.hunks, choices));
    submittingRef.current = true;
    setSubmitting(true);
    setSubmitError(null);
    try {
      const answer = await submitResolution(noteId, content, compare.headRev, { origin_host: window.location.host });
      finishMerge(useNotesStore, noteId, content, answer, mergedFromRef.current);
      onClose();
    } catch (error) {
      if (getErrorStatus(error) === 409) {
        setSubmitError('stale');
        void reload(false);
      } else {
        setSubmitError('network');
      }
    } finally {
      submittingRef.current = false;
      setSubmitting(false);
    }
  };

  const editingNames = peers.peers
    .filter((p) => p.state === 'editing')
    .map((p) => (p.clientId === getClientId() ? t('conflict.peerSelf') : t('conflict.peerOther', { id: p.clientId.slice(0, 6) })))
    .join('、');

  let body: ReactNode;
  if (view === null) {
    body = (
      <div data-testid="merge-loading" style={{ display: 'flex', justifyContent: 'center', padding: 32 }}>
        <Spinner size={24} />
      </div>
    );
  } else if (view.kind !== 'compare') {
    const text = {
      error: () => t('errors.networkError'),
      'already-resolved': () => t('conflict.alreadyResolved'),
      elsewhere: () => t('conflict.elsewhere'),
      'version-gone': () => t('conflict.versionGone'),
      unsupported: () => t('conflict.unsupportedFormat'),
    }[view.kind]();
    body = (
      <div data-testid={`merge-${view.kind}`} style={view.kind === 'already-resolved' ? OK : view.kind === 'error' ? ERROR : WARN}>
        {text}
      </div>
    );
  } else {
    body = (
      <div data-testid="merge-compare">
        {view.changes === 0 ? (
          <div data-testid="merge-no-diff" style={OK}>
            {t('conflict.noDiff')}
          </div>
        ) : (
          <>
            <div style={{ display: 'flex', gap: 8, marginBottom: 10 }}>
              <Button size="sm" onClick={() => setChoices(uniformChoices(view.hunks, 'left'))}>
                {t('conflict.allTheirs')}
              </Button>
              <Button size="sm" onClick={() => setChoices(uniformChoices(view.hunks, 'right'))}>
                {t('conflict.allMine')}
              </Button>
            </div>
            <div style={{ display: 'flex', gap: 8, fontSize: 12, fontWeight: 600, color: 'var(--text-muted)', margin: '0 8px 6px' }}>
              <div style={{ flex: '1 1 0' }}>{t('conflict.headerTheirs')}</div>
              <div style={{ flex: '1 1 0' }}>{t('conflict.headerMine')}</div>
            </div>
            {view.rows.map((row, i) =>
              row.kind === 'same' ? (
                <div key={i} data-testid="merge-same" style={{ fontSize: 12, color: 'var(--text-subtle)', textAlign: 'center', margin: '6px 0' }}>
                  {t('conflict.sameCount', { count: row.count })}
                </div>
              ) : (
                <ChangeRow
                  key={i}
                  row={row}
                  choice={choices[row.index] ?? 'left'}
                  onChoose={(c) => setChoices((list) => list.map((old, n) => (n === row.index ? c : old)))}
                />
              ),
            )}
          </>
        )}
      </div>
    );
  }

  return (
    <Modal
      open={open}
      onClose={onClose}
      title={t('conflict.title')}
      width={MERGE_DIALOG_WIDTH}
      footer={
        <>
          <Button onClick={onClose}>{t('app.cancel')}</Button>
          {compare ? (
            <Button variant="primary" data-testid="merge-submit" disabled={!canSubmit} loading={submitting} onClick={() => void submit()}>
              {t('conflict.submit')}
            </Button>
          ) : null}
        </>
      }
    >
      {headChanged ? (
        <div data-testid="merge-head-changed" style={INFO}>
          {t('conflict.headChangedWhileOpen')}
        </div>
      ) : null}
      {submitError ? (
        <div data-testid="merge-submit-error" role="alert" style={ERROR}>
          {submitError === 'stale' ? t('conflict.staleHeadOnSubmit') : t('errors.networkError')}
        </div>
      ) : null}
      {waiting ? (
        <div data-testid="merge-wait-peer" style={WARN}>
          {t('conflict.waitPeer')} {editingNames ? t('conflict.editingPeers', { names: editingNames }) : null}
        </div>
      ) : null}
      {body}
    </Modal>
  );
}
