import { create } from 'zustand';

export interface PromptOptions {
  /**
   * Checks the trimmed, non-empty text; a returned message is shown under the field and the
   * dialog stays open with what the user typed.
   */
  validate?: (text: string) => string | null | undefined;
  /** An empty answer resolves with "" instead of null, so that it can be told from a cancel. */
  allowEmpty?: boolean;
}

export interface PromptRequest {
  title: string;
  defaultValue: string;
  validate?: PromptOptions['validate'];
  allowEmpty?: boolean;
  resolve: (value: string | null) => void;
}

interface PromptState {
  /** Waiting requests; the first is the one shown. */
  queue: PromptRequest[];
  hosts: number;
  enqueue: (request: PromptRequest) => void;
  /** Settles the shown request and moves on to the next. */
  settle: (request: PromptRequest, value: string | null) => void;
}

export const usePromptStore = create<PromptState>()((set, get) => ({
  queue: [],
  hosts: 0,
  enqueue: (request) => set((s) => ({ queue: [...s.queue, request] })),
  settle(request, value) {
    if (!get().queue.includes(request)) return;
    set((s) => ({ queue: s.queue.filter((r) => r !== request) }));
    request.resolve(value);
  },
}));

/** Registers a mounted host; returns its unregistration. */
export function registerPromptHost(): () => void {
  usePromptStore.setState((s) => ({ hosts: s.hosts + 1 }));
  return () => {
    usePromptStore.setState((s) => ({ hosts: Math.max(0, s.hosts - 1) }));
    // Requests nobody can answer any more are settled as cancelled rather than left hanging
    // (checked a little later: a remount, as in development's double effects, keeps them).
    queueMicrotask(() => {
      if (usePromptStore.getState().hosts > 0) return;
      const waiting = usePromptStore.getState().queue;
      usePromptStore.setState({ queue: [] });
      for (const r of waiting) r.resolve(null);
    });
  };
}

/** The answer a prompt gives for what was entered: trimmed text, or none when empty. */
export function promptAnswer(text: string | null | undefined): string | null {
  if (typeof text !== 'string') return null;
  const trimmed = text.trim();
  return trimmed === '' ? null : trimmed;
}

function windowPrompt(title: string, defaultValue: string, options: PromptOptions): string | null {
  let shown = defaultValue;
  for (;;) {
    let raw: string | null;
    try {
      raw = window.prompt(title, shown);
    } catch {
      return null;
    }
    const answer = promptAnswer(raw);
    if (answer === null) return raw !== null && options.allowEmpty ? '' : null;
    const problem = options.validate?.(answer);
    if (!problem) return answer;
    // Ask again with the problem named and the typed text kept.
    shown = raw ?? '';
    title = `${problem}\n\n${title}`;
  }
}

/**
 * Asks for one line of text; resolves with the trimmed text, or null when cancelled or empty
 * (with `allowEmpty`, an empty answer resolves with "").
 */
export function promptText(title: string, defaultValue = '', options: PromptOptions = {}): Promise<string | null> {
  if (usePromptStore.getState().hosts === 0) {
    return Promise.resolve(typeof window === 'undefined' ? null : windowPrompt(title, defaultValue, options));
  }
  return new Promise((resolve) => {
    usePromptStore.getState().enqueue({ title, defaultValue, validate: options.validate, allowEmpty: options.allowEmpty, resolve });
  });
}
