import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Button, DANGER, SUCCESS, Spinner, TextInput } from '../../core/ui';
import { type ConnectionTestResult, normaliseServerAddress, switchServerConfig, testServerConnection } from '../connection';
import { useNavigate } from '../auth/navigation';
import { StartLayout } from './StartLayout';

export const ADDRESS_MAX = 2048;
const DEFAULT_ADDRESS = 'https://';

/** Whether the test may run for this field text. */
export function canTestAddress(text: string): boolean {
  const trimmed = text.trim();
  return trimmed !== '' && trimmed !== DEFAULT_ADDRESS && text.length <= ADDRESS_MAX;
}

type Outcome = { kind: 'none' } | { kind: 'testing' } | { kind: 'ok'; address: string } | { kind: 'failed'; error: string };

export function ServerConnectPage({ test = testServerConnection }: { test?: (typed: string) => Promise<ConnectionTestResult> }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [address, setAddress] = useState(DEFAULT_ADDRESS);
  const [outcome, setOutcome] = useState<Outcome>({ kind: 'none' });
  // A result that arrives after the field changed belongs to another address.
  const generation = useRef(0);
  const testing = outcome.kind === 'testing';

  const runTest = async () => {
    if (testing || !canTestAddress(address)) return;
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
    setOutcome(result.ok ? { kind: 'ok', address: normaliseServerAddress(typed) } : { kind: 'failed', error: result.error });
  };

  const adopt = () => {
    if (outcome.kind !== 'ok') return;
    switchServerConfig({ mode: 'self-hosted', baseUrl: outcome.address });
    navigate('/');
  };

  return (
    <StartLayout>
      <div data-testid="server-connect-page" style={{ display: 'grid', gap: 14 }}>
        <button type="button" data-testid="server-back" onClick={() => navigate('/start')} style={{ justifySelf: 'start', border: 'none', background: 'none', color: 'var(--accent)', cursor: 'pointer', font: 'inherit', padding: 0 }}>
          ← {t('auth.back')}
        </button>
        <h1 style={{ margin: 0, fontSize: 22 }}>{t('auth.serverConnectTitle')}</h1>
        <div style={{ color: 'var(--text-muted)', fontSize: 13 }}>{t('auth.serverConnectSubtitle')}</div>
        <TextInput
          data-testid="server-address"
          label={t('auth.serverAddress')}
          placeholder={t('auth.serverAddressPlaceholder')}
          value={address}
          inputMode="url"
          autoComplete="url"
          spellCheck={false}
          error={address.length > ADDRESS_MAX ? t('auth.tooLong', { max: ADDRESS_MAX }) : undefined}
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
        <Button data-testid="server-test" onClick={() => void runTest()} disabled={testing || !canTestAddress(address)} icon={testing ? <Spinner size={14} /> : undefined}>
          {testing ? t('auth.testing') : t('auth.testConnection')}
        </Button>
        {outcome.kind === 'ok' ? (
          <>
            <div data-testid="server-test-ok" style={{ color: SUCCESS, fontSize: 13 }}>
              {t('auth.connected')}
            </div>
            <Button variant="primary" block data-testid="server-adopt" onClick={adopt}>
              {t('auth.modeServerTitle')}
            </Button>
          </>
        ) : null}
        {outcome.kind === 'failed' ? (
          <div data-testid="server-test-error" role="alert" style={{ color: DANGER, fontSize: 13, overflowWrap: 'anywhere' }}>
            {`${t('auth.connectFailed')}: ${outcome.error}`}
          </div>
        ) : null}
      </div>
    </StartLayout>
  );
}
