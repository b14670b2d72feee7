// The local server's arithmetic captcha, shown after repeated failed sign-ins.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { authApi, type Captcha } from '../../core/api';
import { TextInput } from '../../core/ui';

export interface CaptchaState {
  captcha: Captcha | null;
  answer: string;
  loading: boolean;
  setAnswer: (answer: string) => void;
  /** Loads a (new) question; a failed load keeps what was there. */
  load: () => Promise<void>;
  drop: () => void;
}

export function useCaptcha(fetchCaptcha: () => Promise<Captcha> = authApi.getCaptcha): CaptchaState {
  const [captcha, setCaptcha] = useState<Captcha | null>(null);
  const [answer, setAnswer] = useState('');
  const [loading, setLoading] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const next = await fetchCaptcha();
      if (!alive.current) return;
      setCaptcha(next);
      setAnswer('');
    } catch {
      // Keeps the previous question (or none).
    } finally {
      if (alive.current) setLoading(false);
    }
  }, [fetchCaptcha]);

  const drop = useCallback(() => {
    setCaptcha(null);
    setAnswer('');
  }, []);

  return { captcha, answer, loading, setAnswer, load, drop };
}

export interface CaptchaBoxProps {
  state: CaptchaState;
  prompt: string;
  refreshLabel: string;
  onEnter?: () => void;
}

export function CaptchaBox({ state, prompt, refreshLabel, onEnter }: CaptchaBoxProps) {
  const { t } = useTranslation();
  const input = useRef<HTMLInputElement>(null);
  const id = state.captcha?.id;
  useEffect(() => {
    if (id === undefined) return undefined;
    const timer = setTimeout(() => input.current?.focus(), 50);
    return () => clearTimeout(timer);
  }, [id]);
  if (!state.captcha) return null;
  return (
    <div data-testid="captcha-box" style={{ display: 'grid', gap: 8, padding: 12, borderRadius: 8, border: '1px solid var(--border)', background: 'var(--surface-alt)' }}>
      <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>{prompt}</div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <strong data-testid="captcha-question" style={{ fontSize: 16 }}>
          {state.captcha.question}
        </strong>
        <button
          type="button"
          data-testid="captcha-refresh"
          title={t('auth.captchaRefresh')}
          onClick={() => void state.load()}
          disabled={state.loading}
          style={{ border: 'none', background: 'none', color: 'var(--accent)', cursor: 'pointer', font: 'inherit', fontSize: 12 }}
        >
          <span style={{ display: 'inline-block', animation: state.loading ? 'spin 0.8s linear infinite' : undefined }}>↻</span> {refreshLabel}
        </button>
      </div>
      <TextInput
        ref={input}
        data-testid="captcha-answer"
        inputMode="numeric"
        required
        maxLength={12}
        placeholder={t('auth.captchaAnswerPlaceholder')}
        value={state.answer}
        onChange={(event) => state.setAnswer(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && onEnter) {
            event.preventDefault();
            onEnter();
          }
        }}
        block
      />
    </div>
  );
}
