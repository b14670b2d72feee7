import { useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { type PromptRequest, promptAnswer, registerPromptHost, usePromptStore } from './prompt';
import { DANGER } from './tokens';

// The prompt's buttons are fixed texts, shown as written in every language.
const CANCEL = '取消';
const OK = '确定';
const FOCUS_DELAY_MS = 50;

function PromptPanel({ request }: { request: PromptRequest }) {
  const settle = usePromptStore((s) => s.settle);
  const [text, setText] = useState(request.defaultValue);
  const [problem, setProblem] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const timer = setTimeout(() => {
      const node = input.current;
      // A user who already clicked in and started typing keeps the caret and the text.
      if (!node || document.activeElement === node) return;
      node.focus();
      node.select();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      settle(request, null);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [request, settle]);

  const submit = () => {
    const answer = promptAnswer(text);
    if (answer !== null && request.validate) {
      const message = request.validate(answer);
      if (message) {
        setProblem(message);
        return;
      }
    }
    settle(request, answer ?? (request.allowEmpty ? '' : null));
  };

  const button = (primary: boolean) => ({
    padding: '6px 14px',
    fontSize: 13,
    borderRadius: 8,
    cursor: 'pointer',
    fontWeight: 500,
    border: primary ? '1px solid transparent' : '1px solid var(--border)',
    background: primary ? 'var(--accent)' : 'var(--surface)',
    color: primary ? '#FFFFFF' : 'var(--text)',
  });

  return (
    <div
      data-testid="prompt-layer"
      onClick={(e) => {
        if (e.target === e.currentTarget) settle(request, null);
      }}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0, 0, 0, 0.4)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 2147483000,
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={request.title}
        style={{
          minWidth: 340,
          maxWidth: '90vw',
          maxHeight: '90vh',
          boxSizing: 'border-box',
          background: 'var(--surface)',
          color: 'var(--text)',
          borderRadius: 12,
          padding: 18,
          boxShadow: '0 12px 40px rgba(0, 0, 0, 0.2)',
        }}
      >
        <div style={{ fontSize: 14, fontWeight: 600, marginBottom: 12, whiteSpace: 'pre-wrap' }}>{request.title}</div>
        <input
          ref={input}
          value={text}
          aria-invalid={problem ? true : undefined}
          onChange={(e) => {
            setText(e.target.value);
            setProblem(null);
          }}
          onKeyDown={(e) => {
            // Enter that ends an input-method composition is not a submit.
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              submit();
            }
          }}
          style={{
            width: '100%',
            boxSizing: 'border-box',
            padding: '8px 12px',
            fontSize: 14,
            borderRadius: 8,
            border: `1px solid ${problem ? DANGER : 'var(--border)'}`,
            background: 'var(--surface)',
            color: 'var(--text)',
            outline: 'none',
          }}
        />
        {problem ? (
          <div role="alert" style={{ fontSize: 11, color: DANGER, marginTop: 4 }}>
            {problem}
          </div>
        ) : null}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
          <button type="button" style={button(false)} onClick={() => settle(request, null)}>
            {CANCEL}
          </button>
          <button type="button" style={button(true)} onClick={submit}>
            {OK}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Shows this window's prompt requests, one at a time. Mount once per page. */
export function PromptDialogHost() {
  const current = usePromptStore((s) => s.queue[0]);
  useEffect(() => registerPromptHost(), []);
  if (!current || typeof document === 'undefined') return null;
  // Keyed by request: a queued prompt starts fresh, not with the previous one's text.
  return createPortal(<PromptPanel key={requestKey(current)} request={current} />, document.body);
}

const keys = new WeakMap<PromptRequest, number>();
let nextKey = 0;
function requestKey(request: PromptRequest): number {
  let key = keys.get(request);
  if (key === undefined) {
    key = ++nextKey;
    keys.set(request, key);
  }
  return key;
}
