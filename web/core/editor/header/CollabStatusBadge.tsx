import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { Awareness } from 'y-protocols/awareness';
import { type CollabPeer, awarenessPeers, safePeerColor } from '../../collab/peers';
import type { CollabStatus } from '../../collab/session';
import { initialOf, visiblePeers } from './format';

/** What the badge needs of a co-editing connection: its awareness (who else is here). */
export interface AwarenessSource {
  awareness: Awareness;
}

export interface CollabStatusBadgeProps {
  status: CollabStatus;
  provider: AwarenessSource | null;
  /** This user's colour in the shared document. */
  myColor: string;
}

const STATUS_LOOK: Record<Exclude<CollabStatus, 'idle'>, { color: string; key: string }> = {
  connected: { color: '#10B981', key: 'editor.collab' },
  connecting: { color: '#F59E0B', key: 'editor.collabConnecting' },
  disconnected: { color: '#9CA3AF', key: 'editor.collabOffline' },
  failed: { color: '#EF4444', key: 'editor.collabUnavailable' },
};

/** The other participants of the connection, following awareness changes. */
export function usePeers(provider: AwarenessSource | null): CollabPeer[] {
  const [peers, setPeers] = useState<CollabPeer[]>(() => (provider ? awarenessPeers(provider.awareness) : []));
  useEffect(() => {
    if (!provider) {
      setPeers([]);
      return;
    }
    const awareness = provider.awareness;
    const update = () => setPeers(awarenessPeers(awareness));
    update();
    awareness.on('change', update);
    return () => awareness.off('change', update);
  }, [provider]);
  return peers;
}

/** Co-editing state beside a note: a dot and a label, the other participants and this user's colour. */
export function CollabStatusBadge({ status, provider, myColor }: CollabStatusBadgeProps) {
  const { t } = useTranslation();
  const peers = usePeers(status === 'idle' ? null : provider);
  if (status === 'idle') return null;
  const look = STATUS_LOOK[status];
  const { shown, more } = visiblePeers(peers);
  const own = safePeerColor(myColor, '');
  return (
    <span data-testid="collab-badge" data-status={status} style={{ display: 'inline-flex', alignItems: 'center', gap: 6, whiteSpace: 'nowrap' }}>
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: 4, color: look.color }}>
        <span aria-hidden style={{ width: 6, height: 6, borderRadius: '50%', background: look.color, flex: 'none' }} />
        {t(look.key)}
      </span>
      {shown.length > 0 ? (
        <span style={{ display: 'inline-flex', alignItems: 'center', gap: 2 }}>
          {shown.map((peer) => (
            <span
              key={peer.clientId}
              data-testid="collab-peer"
              title={peer.name}
              style={{
                width: 18,
                height: 18,
                borderRadius: '50%',
                background: peer.color,
                color: '#FFFFFF',
                fontSize: 10,
                fontWeight: 600,
                display: 'inline-flex',
                alignItems: 'center',
                justifyContent: 'center',
                flex: 'none',
              }}
            >
              {initialOf(peer.name)}
            </span>
          ))}
          {more > 0 ? <span data-testid="collab-more" style={{ fontSize: 11, color: 'var(--text-muted)', marginLeft: 2 }}>+{more}</span> : null}
        </span>
      ) : null}
      <span
        data-testid="collab-own-color"
        title={t('editor.myColor')}
        style={{ width: 8, height: 8, borderRadius: '50%', background: own, opacity: 0.6, flex: 'none' }}
      />
    </span>
  );
}
