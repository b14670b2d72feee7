import { describe, expect, it } from 'vitest';
import { USER_COLORS, userColor } from './user-color';

describe('userColor', () => {
  // Expected colours worked out from the rule by hand (h = h * 31 + code unit, mod 2^32).
  it.each([
    ['', '#0A6E8A'], // h = 0
    ['a', '#EF4444'], // 97 → 1
    ['bob', '#8B5CF6'], // 97717 → 5
    ['alice', '#0A6E8A'], // 92903040 → 0
    ['Anonymous', '#8B5CF6'], // 4203123789: above 2^31, wrong if kept signed
    ['张三', '#EF4444'], // 774889 → 1
    ['🙂x', '#EAB308'], // surrogate pair counts as two code units: 54962035 → 3
    ['a-very-long-user-name-that-overflows-32-bits', '#0A6E8A'], // wraps many times: 4163607864 → 0
  ])('%j → %s', (name, color) => {
    expect(userColor(name)).toBe(color);
  });

  it('is deterministic and always from the palette of eight', () => {
    expect(USER_COLORS).toHaveLength(8);
    const seen = new Set<string>();
    for (let i = 0; i < 500; i++) {
      const name = `user-${i}-${'x'.repeat(i % 37)}`;
      const color = userColor(name);
      expect(USER_COLORS).toContain(color);
      expect(userColor(name)).toBe(color);
      seen.add(color);
    }
    // A usable spread: every colour is handed out.
    expect(seen.size).toBe(8);
  });
});
