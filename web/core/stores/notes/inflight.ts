// Saves in flight per note, so that opening a note waits for its own save to land.

export class InflightSaves {
  private readonly saves = new Map<string, Promise<unknown>>();

  track(noteId: string, request: Promise<unknown>): void {
    this.saves.set(noteId, request);
    const forget = (): void => {
      if (this.saves.get(noteId) === request) this.saves.delete(noteId);
    };
    request.then(forget, forget);
  }

  /** Resolves when the running save settles (either way) or after `limitMs`; at once when none runs. */
  wait(noteId: string, limitMs?: number): Promise<void> {
    const running = this.saves.get(noteId);
    if (!running) return Promise.resolve();
    const settled = running.then(
      () => undefined,
      () => undefined,
    );
    if (limitMs === undefined) return settled;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<void>((resolve) => {
      timer = setTimeout(resolve, limitMs);
    });
    return Promise.race([settled, limit]).finally(() => clearTimeout(timer));
  }

  has(noteId: string): boolean {
    return this.saves.has(noteId);
  }
}
