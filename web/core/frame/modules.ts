// The modules of the signed-in frame, in rail and shortcut order.

export const MODULES = ['note', 'mail', 'task', 'attach'] as const;
export type ModuleId = (typeof MODULES)[number];

export function isModuleId(value: unknown): value is ModuleId {
  return typeof value === 'string' && (MODULES as readonly string[]).includes(value);
}

/** The stored module, or "note" when the stored value names none. */
export function moduleOrDefault(value: unknown): ModuleId {
  return isModuleId(value) ? value : 'note';
}

/** The module `delta` places away from `current` in rail order, wrapping around at both ends. */
export function stepModule(current: unknown, delta: number): ModuleId {
  const at = MODULES.indexOf(moduleOrDefault(current));
  const n = MODULES.length;
  return MODULES[(((at + delta) % n) + n) % n] as ModuleId;
}
