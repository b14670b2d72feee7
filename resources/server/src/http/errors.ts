/** A failure answered as {error, message, ...extra} with its status. */
export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    message: string,
    readonly extra: Record<string, unknown> = {},
    /** Extra response headers (e.g. Retry-After). */
    readonly headers: Record<string, string> = {},
  ) {
    super(message);
  }
}

export const invalidBody = (message: string): HttpError => new HttpError(400, 'INVALID_BODY', message);
