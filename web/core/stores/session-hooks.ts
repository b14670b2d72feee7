// What the session tells the rest of the app about the signed-in user, without importing it:
// the offline cache and the notes store register here, so this layer stays free of their
// modules. Late registrants receive the current values at once.

export interface SessionHooks {
  /** The signed-in user's id, or null once signed out: the offline cache and queues follow it. */
  setOfflineOwnerId?: (id: number | string | null) => void;
  /** The user's deepest notebook level. */
  setNotebookMaxDepth?: (depth: number) => void;
}

const registered = new Set<SessionHooks>();
let ownerId: number | string | null | undefined;
let maxDepth: number | undefined;

/** Installs hooks until the returned function is called. */
export function registerSessionHooks(hooks: SessionHooks): () => void {
  registered.add(hooks);
  if (ownerId !== undefined) hooks.setOfflineOwnerId?.(ownerId);
  if (maxDepth !== undefined) hooks.setNotebookMaxDepth?.(maxDepth);
  return () => {
    registered.delete(hooks);
  };
}

function each(call: (hooks: SessionHooks) => void): void {
  for (const hooks of registered) {
    try {
      call(hooks);
    } catch (error) {
      console.warn('[session] hook failed:', error);
    }
  }
}

export function setOfflineOwnerId(id: number | string | null): void {
  ownerId = id;
  each((hooks) => hooks.setOfflineOwnerId?.(id));
}

export function setNotebookMaxDepth(depth: number): void {
  maxDepth = depth;
  each((hooks) => hooks.setNotebookMaxDepth?.(depth));
}

/** For tests: forget every hook and value. */
export function resetSessionHooks(): void {
  registered.clear();
  ownerId = undefined;
  maxDepth = undefined;
}
