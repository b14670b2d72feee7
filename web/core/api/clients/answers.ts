import type { AxiosResponse } from 'axios';
import { UnexpectedAnswerError } from '../errors';

/** The body's `items` list; an answer without one (an HTML page, say) is an error, not []. */
export function itemsOf<T>(response: AxiosResponse<unknown>): T[] {
  const items = (response.data as { items?: unknown } | null)?.items;
  if (!Array.isArray(items)) {
    const { method = 'get', url = '' } = response.config;
    throw new UnexpectedAnswerError(`unexpected answer from ${method.toUpperCase()} ${url}: no items list`, response.status);
  }
  return items as T[];
}

/** The body when it is a JSON object; anything else (text, HTML) is an error. */
export function objectOf<T>(response: AxiosResponse<unknown>): T {
  const data = response.data;
  if (data === null || typeof data !== 'object' || Array.isArray(data)) {
    const { method = 'get', url = '' } = response.config;
    throw new UnexpectedAnswerError(`unexpected answer from ${method.toUpperCase()} ${url}: not a JSON object`, response.status);
  }
  return data as T;
}

export const seg = (id: string | number): string => encodeURIComponent(String(id));
