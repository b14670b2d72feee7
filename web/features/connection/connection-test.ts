// Tests a typed server address before it is adopted: GET <address>/api/health with the page's own
// fetch (no token, no configured base), so it works before any record exists.

export const CONNECTION_TEST_TIMEOUT_MS = 8000;

export type ConnectionTestResult = { ok: true; info: Record<string, unknown> } | { ok: false; error: string };

/** The address in the form it is stored: trimmed, https unless a scheme is given. */
export function normaliseServerAddress(typed: string): string {
  const trimmed = typed.trim();
  return trimmed.startsWith('http://') || trimmed.startsWith('https://') ? trimmed : `https://${trimmed}`;
}

/** The health address of a typed server address. */
export function healthUrl(typed: string): string {
  let base = normaliseServerAddress(typed);
  if (base.endsWith('/')) base = base.slice(0, -1);
  if (!base.endsWith('/api')) base += '/api';
  return `${base}/health`;
}

function failureText(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return 'Connection failed';
}

/** Never throws; a failure is reported through the result. */
export async function testServerConnection(
  typed: string,
  { fetchImpl = globalThis.fetch, timeoutMs = CONNECTION_TEST_TIMEOUT_MS }: { fetchImpl?: typeof fetch; timeoutMs?: number } = {},
): Promise<ConnectionTestResult> {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    let response: Response;
    try {
      response = await fetchImpl(healthUrl(typed), { headers: { Accept: 'application/json' }, signal: controller.signal });
    } finally {
      clearTimeout(timer);
    }
    if (response.status < 200 || response.status > 299) return { ok: false, error: `HTTP ${response.status}` };
    const body = (await response.json()) as unknown;
    if (body !== null && typeof body === 'object' && (body as { ok?: unknown }).ok === true) {
      return { ok: true, info: body as Record<string, unknown> };
    }
    return { ok: false, error: 'Unexpected response format' };
  } catch (error) {
    if (controller.signal.aborted || (error instanceof DOMException && error.name === 'AbortError')) {
      return { ok: false, error: 'Connection timed out' };
    }
    return { ok: false, error: failureText(error) };
  }
}
