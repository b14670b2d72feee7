import { isAxiosError } from 'axios';
import { ResumableUploadError, UploadRejectedError } from './errors';
import { UPLOAD_PRECHECK_MIN_BYTES } from './limits';

export interface PrecheckAnswer {
  ok: boolean;
  error?: string;
  message?: string;
  limit?: number;
}

export type Precheck = (size: number) => Promise<PrecheckAnswer>;

function refusal(answer: PrecheckAnswer): UploadRejectedError {
  const code = typeof answer.error === 'string' && answer.error !== '' ? answer.error : 'UPLOAD_REJECTED';
  const message = typeof answer.message === 'string' ? answer.message : '';
  return new UploadRejectedError(code, message, answer.limit);
}

async function ask(precheck: Precheck, size: number): Promise<PrecheckAnswer | null> {
  try {
    const answer = await precheck(size);
    return answer && typeof answer === 'object' ? answer : null;
  } catch {
    return null; // a precheck that fails says nothing about the file
  }
}

/** No answer at all: the connection dropped or was refused (by a proxy refusing big bodies, say). */
function withoutAnswer(error: unknown): boolean {
  const cause = error instanceof ResumableUploadError ? error.cause : error;
  if (isAxiosError(cause)) return cause.response === undefined && cause.code !== 'ERR_CANCELED';
  return false;
}

/**
 * Runs an upload behind the server's size check: asked first for files of 2 MiB and more, and
 * again after a failure that got no answer, whose real cause is then told instead of the drop.
 */
export async function withUploadPrecheck<T>(size: number, upload: () => Promise<T>, precheck: Precheck): Promise<T> {
  if (size >= UPLOAD_PRECHECK_MIN_BYTES) {
    const answer = await ask(precheck, size);
    if (answer && answer.ok === false) throw refusal(answer);
  }
  try {
    return await upload();
  } catch (error) {
    if (withoutAnswer(error)) {
      const answer = await ask(precheck, size);
      if (answer && answer.ok === false) throw refusal(answer);
    }
    throw error;
  }
}
