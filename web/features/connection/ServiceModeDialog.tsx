import { type ReactNode, useId, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { cloudOrigin } from '../../core/api';
import { readStorage, writeStorage } from '../../core/platform/storage';
import { Button, DANGER, SUCCESS, Spinner, TextInput } from '../../core/ui';
import { ExternalLink } from '../../core/update';
import { legalLinkLanguage, productSiteBase } from '../auth/legal';
import { type ConnectionTestResult, normaliseServerAddress, testServerConnection } from './connection-test';
import { ICLOUD_BASE_URL, SELF_HOSTED_URL_KEY, type ServerConfig, type ServerMode, isAppleDevice, readServerConfig } from './server-config';

export interface ServiceModeDialogProps {
  /** Shown when true; renders nothing otherwise (the choices made so far are kept). */
  open: boolean;
  /** Shows the close button. */
  closable?: boolean;
  onClose?: () => void;
  /** The chosen record; the dialog itself stores nothing of it. */
  onSelected: (config: ServerConfig) => void;
  /** The address test; replaceable in tests. */
  test?: (typed: string) => Promise<ConnectionTestResult>;
}

type Outcome = { kind: 'none' } | { kind: 'testing' } | { kind: 'ok'; address: string } | { kind: 'failed'; error: string };

const TABS: readonly ServerMode[] = ['local', 'self-hosted', 'icloud', 'cloud'];

/** The address the self-hosted field starts with. */
export function initialServerAddress(): string {
  const remembered = readStorage(SELF_HOSTED_URL_KEY);
  if (remembered) return remembered;
  const config = readServerConfig();
  if (config?.mode === 'self-hosted' && config.baseUrl !== '') return config.baseUrl;
  return 'https://';
}

export function deploymentGuideLink(language: string): string {
  return `${productSiteBase(language)}/${legalLinkLanguage(language)}/docs/self-hosting`;
}

function FeatureRows({ rows }: { rows: [label: string, text: string][] }) {
  return (
    <dl style={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', gap: '8px 14px', margin: 0, fontSize: 13 }}>
      {rows.map(([label, text]) => (
        <div key={label} style={{ display: 'contents' }}>
          <dt style={{ color: 'var(--text-muted)', fontWeight: 500 }}>{label}</dt>
          <dd style={{ margin: 0 }}>{text}</dd>
        </div>
      ))}
    </dl>
  );
}

function NoteBox({ children, tone = 'info', testId }: { children: ReactNode; tone?: 'info' | 'warning'; testId?: string }) {
  return (
    <div
      data-testid={testId}
      style={{
        padding: '10px 12px',
        borderRadius: 8,
        fontSize: 12.5,
        lineHeight: 1.5,
        background: tone === 'warning' ? 'rgba(245, 158, 11, 0.12)' : 'var(--hover)',
        border: `1px solid ${tone === 'warning' ? 'rgba(245, 158, 11, 0.4)' : 'var(--border)'}`,
      }}
    >
      {children}
    </div>
  );
}

/**
 * The choice of service mode. The parent decides what a choice does (write or switch the
 * record); the tab and the typed address survive closing and reopening while it stays mounted.
 */
export function ServiceModeDialog({ open, closable = false, onClose, onSelected, test = testServerConnection }: ServiceModeDialogProps) {
  const { t, i18n } = useTranslation();
  const apple = isAppleDevice();
  const titleId = useId();
  const [tab, setTab] = useState<ServerMode>('local');
  const [address, setAddress] = useState(initialServerAddress);
  const [outcome, setOutcome] = useState<Outcome>({ kind: 'none' });
  // A result that arrives after the field changed belongs to another address.
  const generation = useRef(0);
  const testing = outcome.kind === 'testing';

  if (!open || typeof document === 'undefined') return null;

  const runTest = async () => {
    if (testing || address.trim() === '') return;
    const run = ++generation.current;
    const typed = address;
    setOutcome({ kind: 'testing' });
    let result: ConnectionTestResult;
    try {
      result = await test(typed);
    } catch (error) {
      result = { ok: false, error: error instanceof Error && error.message ? error.message : 'Connection failed' };
    }
    if (run !== generation.current) return;
    if (result.ok) {
      writeStorage(SELF_HOSTED_URL_KEY, typed);
      setOutcome({ kind: 'ok', address: normaliseServerAddress(typed) });
    } else {
      setOutcome({ kind: 'failed', error: result.error });
    }
  };

  const tabLabel: Record<ServerMode, string> = {
    local: t('onboarding.tabLocal'),
    'self-hosted': t('onboarding.tabSelfHosted'),
    icloud: 'iCloud',
    cloud: t('onboarding.tabCloud'),
  };
  const location = t('onboarding.featDataLocationLabel');
  const sync = t('onboarding.featSyncLabel');
  const ai = t('onboarding.featAiLabel');
  const audience = t('onboarding.featAudienceLabel');

  let body: ReactNode;
  if (tab === 'local') {
    body = (
      <>
        <FeatureRows
          rows={[
            [location, t('onboarding.localDataLocation')],
            [sync, t('onboarding.localSync')],
            [ai, t('onboarding.localAi')],
            [audience, t('onboarding.localAudience')],
          ]}
        />
        <NoteBox>{`💡 ${t('onboarding.localTip')}`}</NoteBox>
        <Button variant="primary" block data-testid="mode-use-local" onClick={() => onSelected({ mode: 'local', baseUrl: '' })}>
          {t('onboarding.useLocalMode')}
        </Button>
      </>
    );
  } else if (tab === 'self-hosted') {
    body = (
      <>
        <FeatureRows
          rows={[
            [location, t('onboarding.selfHostedDataLocation')],
            [sync, t('onboarding.selfHostedSync')],
            [ai, t('onboarding.selfHostedAi')],
            [audience, t('onboarding.selfHostedAudience')],
          ]}
        />
        <div style={{ display: 'flex', gap: 8, alignItems: 'flex-end' }}>
          <div style={{ flex: '1 1 auto', minWidth: 0 }}>
            <TextInput
              data-testid="mode-server-address"
              label={t('onboarding.serverAddress')}
              placeholder={t('onboarding.serverAddressPlaceholder')}
              value={address}
              inputMode="url"
              autoComplete="url"
              spellCheck={false}
              onChange={(event) => {
                generation.current += 1;
                setAddress(event.target.value);
                setOutcome({ kind: 'none' });
              }}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  void runTest();
                }
              }}
              block
            />
          </div>
          <Button
            data-testid="mode-server-test"
            onClick={() => void runTest()}
            disabled={testing || address.trim() === ''}
            icon={testing ? <Spinner size={14} /> : undefined}
          >
            {testing ? t('onboarding.testing') : t('onboarding.testConnection')}
          </Button>
        </div>
        {outcome.kind === 'ok' ? (
          <div data-testid="mode-server-ok" role="status" style={{ color: SUCCESS, fontSize: 13 }}>
            {t('onboarding.connected')}
          </div>
        ) : null}
        {outcome.kind === 'failed' ? (
          <div data-testid="mode-server-error" role="alert" style={{ color: DANGER, fontSize: 13, overflowWrap: 'anywhere' }}>
            {`${t('onboarding.connectFailed')}: ${outcome.error}`}
          </div>
        ) : null}
        <NoteBox>
          <div>
            {t('onboarding.selfHostedNoServer')}{' '}
            <ExternalLink href={deploymentGuideLink(i18n.language)} style={{ color: 'var(--accent)' }}>
              {t('onboarding.viewDeploymentGuide')}
            </ExternalLink>
          </div>
          <div style={{ color: 'var(--text-muted)' }}>{t('onboarding.selfHostedDockerTip')}</div>
        </NoteBox>
        <Button
          variant="primary"
          block
          data-testid="mode-use-server"
          disabled={outcome.kind !== 'ok'}
          onClick={() => {
            if (outcome.kind === 'ok') onSelected({ mode: 'self-hosted', baseUrl: outcome.address });
          }}
        >
          {t('onboarding.connectToServer')}
        </Button>
      </>
    );
  } else if (tab === 'icloud') {
    body = (
      <>
        <FeatureRows
          rows={[
            [location, t('onboarding.icloudDataLocation')],
            [sync, t('onboarding.icloudSync')],
            [audience, t('onboarding.icloudAudience')],
          ]}
        />
        {apple ? null : <NoteBox tone="warning" testId="mode-icloud-unsupported">{`⚠️ ${t('onboarding.icloudUnsupported')}`}</NoteBox>}
        <Button
          variant="primary"
          block
          data-testid="mode-use-icloud"
          disabled={!apple}
          onClick={() => {
            if (apple) onSelected({ mode: 'icloud', baseUrl: ICLOUD_BASE_URL });
          }}
        >
          {t('onboarding.useIcloudMode')}
        </Button>
      </>
    );
  } else {
    body = (
      <>
        <FeatureRows
          rows={[
            [location, t('onboarding.cloudDataLocation')],
            [sync, t('onboarding.cloudSync')],
            [ai, t('onboarding.cloudAi')],
            [audience, t('onboarding.cloudAudience')],
          ]}
        />
        <Button variant="primary" block data-testid="mode-use-cloud" onClick={() => onSelected({ mode: 'cloud', baseUrl: cloudOrigin() })}>
          {t('onboarding.useCloudMode')}
        </Button>
      </>
    );
  }

  return createPortal(
    <div
      data-testid="service-mode-overlay"
      style={{
        position: 'fixed',
        inset: 0,
        padding: 16,
        boxSizing: 'border-box',
        background: 'rgba(0, 0, 0, 0.55)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 2147483000,
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        data-testid="service-mode-dialog"
        onClick={(event) => event.stopPropagation()}
        style={{
          width: '100%',
          maxWidth: 640,
          maxHeight: '90vh',
          display: 'flex',
          flexDirection: 'column',
          background: 'var(--surface)',
          color: 'var(--text)',
          borderRadius: 12,
          boxShadow: '0 12px 40px rgba(0, 0, 0, 0.25)',
          overflow: 'hidden',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '14px 18px', borderBottom: '1px solid var(--border)' }}>
          <div id={titleId} style={{ flex: '1 1 auto', fontSize: 15, fontWeight: 600 }}>
            {t('onboarding.chooseServiceTitle')}
          </div>
          {closable ? (
            <button
              type="button"
              data-testid="service-mode-close"
              aria-label={t('onboarding.close')}
              onClick={() => onClose?.()}
              style={{ border: 'none', background: 'none', color: 'var(--text-muted)', fontSize: 20, lineHeight: 1, cursor: 'pointer', padding: 4 }}
            >
              ×
            </button>
          ) : null}
        </div>
        <div role="tablist" style={{ display: 'flex', gap: 4, padding: '10px 18px 0', borderBottom: '1px solid var(--border)', flexWrap: 'wrap' }}>
          {TABS.map((mode) => {
            const unavailable = mode === 'icloud' && !apple;
            const active = tab === mode;
            return (
              <button
                key={mode}
                type="button"
                role="tab"
                data-testid={`mode-tab-${mode}`}
                aria-selected={active}
                disabled={unavailable}
                onClick={() => setTab(mode)}
                style={{
                  border: 'none',
                  borderBottom: `2px solid ${active ? 'var(--accent)' : 'transparent'}`,
                  background: 'none',
                  padding: '8px 12px',
                  fontSize: 13,
                  fontWeight: active ? 600 : 500,
                  color: active ? 'var(--text)' : 'var(--text-muted)',
                  cursor: unavailable ? 'default' : 'pointer',
                  opacity: unavailable ? 0.5 : 1,
                  pointerEvents: unavailable ? 'none' : undefined,
                }}
              >
                {tabLabel[mode]}
              </button>
            );
          })}
        </div>
        <div role="tabpanel" data-testid={`mode-panel-${tab}`} style={{ padding: 18, overflowY: 'auto', display: 'grid', gap: 14 }}>
          {body}
        </div>
      </div>
    </div>,
    document.body,
  );
}
