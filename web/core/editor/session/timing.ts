// Timers of the editing session: a restartable delay (autosave, weight) and a throttle that keeps
// the last call (preview). Both use the page's timers, so tests drive them with fake timers.

export interface Debounced {
  /** (Re)starts the delay; the action runs once it passes without another call. */
  schedule(): void;
  cancel(): void;
  pending(): boolean;
  /** Runs a pending action now. */
  flush(): void;
}

export function createDebounced(delayMs: number, action: () => void): Debounced {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const fire = (): void => {
    timer = null;
    action();
  };
  return {
    schedule() {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(fire, delayMs);
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
    pending: () => timer !== null,
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      fire();
    },
  };
}

export interface Throttled {
  /** Runs at once when the interval has passed, else once at its end (later calls coalesce). */
  call(): void;
  cancel(): void;
}

export function createThrottled(intervalMs: number, action: () => void, now: () => number = Date.now): Throttled {
  let last = -Infinity;
  let trailing: ReturnType<typeof setTimeout> | null = null;
  const run = (): void => {
    trailing = null;
    last = now();
    action();
  };
  return {
    call() {
      if (trailing !== null) return;
      const wait = last + intervalMs - now();
      if (wait <= 0) run();
      else trailing = setTimeout(run, wait);
    },
    cancel() {
      if (trailing !== null) clearTimeout(trailing);
      trailing = null;
    },
  };
}
