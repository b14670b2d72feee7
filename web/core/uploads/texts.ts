// The attachment card's words for a failed upload.

import type { UploadErrorClass } from './errors';
import { formatSizeText } from './limits';

export const UPLOAD_ERROR_KEYS = {
  tooLarge: 'editor.uploadTooLarge',
  blockedByTunnel: 'editor.uploadBlockedByTunnel',
  failed: 'editor.uploadFailed',
} as const;

export type Translate = (key: string, values?: Record<string, unknown>) => string;

/** The text of a classified failure: sizes as "12.50 MB", an unknown limit as "—", server messages as they are. */
export function uploadErrorText(failure: UploadErrorClass, { size }: { size?: number }, t: Translate): string {
  switch (failure.kind) {
    case 'too-large':
      return t(UPLOAD_ERROR_KEYS.tooLarge, {
        size: typeof size === 'number' ? formatSizeText(size) : '—',
        limit: typeof failure.limit === 'number' ? formatSizeText(failure.limit) : '—',
      });
    case 'intermediary-limit':
      return t(UPLOAD_ERROR_KEYS.blockedByTunnel);
    case 'server':
      return failure.message;
    default:
      return t(UPLOAD_ERROR_KEYS.failed);
  }
}
