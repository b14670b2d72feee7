/** Calls onGone once the process pid no longer exists (checked now and every intervalMs). */
export function watchParent(pid: number, onGone: () => void, intervalMs = 1000): () => void {
  const alive = (): boolean => {
    try {
      process.kill(pid, 0);
      return true;
    } catch (error) {
      // EPERM: it exists but belongs to someone else.
      return (error as NodeJS.ErrnoException).code !== 'ESRCH';
    }
  };
  const check = (): void => {
    if (alive()) return;
    clearInterval(timer);
    onGone();
  };
  const timer = setInterval(check, intervalMs);
  timer.unref();
  setImmediate(check);
  return () => clearInterval(timer);
}
