/** The colours other participants see for a user; the same name gets the same colour everywhere. */
export const USER_COLORS = ['#0A6E8A', '#EF4444', '#F97316', '#EAB308', '#10B981', '#8B5CF6', '#EC4899', '#06B6D4'] as const;

export type UserColor = (typeof USER_COLORS)[number];

/** A 31-multiplier hash over the UTF-16 code units, kept as an unsigned 32-bit number. */
export function userColor(name: string): UserColor {
  let hash = 0;
  for (let i = 0; i < name.length; i++) {
    hash = (Math.imul(hash, 31) + name.charCodeAt(i)) >>> 0;
  }
  return USER_COLORS[hash % USER_COLORS.length] as UserColor;
}
