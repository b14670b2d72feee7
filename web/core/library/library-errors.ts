// What the sidebar tells the user when a library change is refused, by the store or the server.
import { isAxiosError } from 'axios';
import { getErrorCode, getErrorData, getErrorMessage } from '../api/errors';

type Translate = (key: string, options?: Record<string, unknown>) => string;

/** The server's code of a refused call, else the code of a refusal raised by the store. */
function codeOf(error: unknown): string | undefined {
  if (isAxiosError(error)) return getErrorCode(error);
  const own = (error as { code?: unknown } | null)?.code;
  return typeof own === 'string' ? own : undefined;
}

function limitOf(error: unknown, key: 'max' | 'maxDepth'): number | undefined {
  const own = (error as Record<string, unknown> | null)?.[key];
  if (typeof own === 'number') return own;
  const data = getErrorData(error) as { limit?: unknown } | undefined;
  return typeof data?.limit === 'number' ? data.limit : undefined;
}

/** Texts of refusals the user can act on; anything else falls back to `fallbackKey`. */
export function libraryErrorText(error: unknown, t: Translate, fallbackKey: string): string {
  switch (codeOf(error)) {
    case 'NAME_EMPTY':
      return t('sidebar.nameEmpty');
    case 'NAME_TOO_LONG':
      return t('sidebar.nameTooLong', { max: limitOf(error, 'max') ?? 200 });
    case 'NOTEBOOK_TOO_DEEP':
      return t('sidebar.notebookTooDeep', { max: limitOf(error, 'maxDepth') ?? '?' });
    case 'NOTEBOOK_CYCLE':
      return t('sidebar.notebookCycle');
    case 'TAG_EXISTS':
      return t('sidebar.tagNameTaken');
    case 'SHELF_NOT_EMPTY':
      return t('sidebar.deleteShelfNotEmpty');
    case 'SHELF_HAS_HIDDEN_NOTES':
      return t('sidebar.deleteShelfHasHiddenNotes');
    case 'NOTEBOOK_NOT_EMPTY':
      return t('sidebar.deleteNotebookNotEmpty');
    default:
      return t(fallbackKey);
  }
}

/** "<failure text>: <the error's message>", the form of the drop failure notice. */
export function moveFailureText(error: unknown, t: Translate): string {
  const message = error === undefined || error === null ? '' : error instanceof Error && !isAxiosError(error) ? error.message : getErrorMessage(error);
  return `${t('sidebar.moveNoteFailed')}: ${message || t('sidebar.unknownError')}`;
}
