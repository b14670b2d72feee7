import { randomBytes, randomInt } from 'node:crypto';
import { ExpiringStore } from '../expiring-store';

const CAPTCHA_TTL_MS = 5 * 60 * 1000;
const MAX_OPEN_CAPTCHAS = 10_000;

/** Short arithmetic questions answered with a number; each id answers once. */
export class Captchas {
  private readonly open: ExpiringStore<number>;

  constructor(now: () => number) {
    this.open = new ExpiringStore(CAPTCHA_TTL_MS, MAX_OPEN_CAPTCHAS, now);
  }

  create(): { id: string; question: string } {
    const a = randomInt(2, 20);
    const b = randomInt(2, 10);
    const kind = randomInt(3);
    const [question, answer] =
      kind === 0 ? [`${a} + ${b} = ?`, a + b] : kind === 1 ? [`${a + b} - ${b} = ?`, a] : [`${a} × ${b} = ?`, a * b];
    const id = randomBytes(12).toString('hex');
    this.open.put(id, answer);
    return { id, question };
  }

  /** Uses the captcha up; true when the answer is right. */
  check(id: string, answer: unknown): boolean {
    const expected = this.open.take(id);
    return expected !== null && typeof answer === 'number' && answer === expected;
  }

}
