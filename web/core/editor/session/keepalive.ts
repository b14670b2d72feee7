// The last save of a page that is going away: a request that outlives the page, without answer.

export interface KeepAliveInput {
  /** The API base, e.g. "http://host:port/api". */
  baseUrl: string;
  noteId: string;
  accessToken: string | null;
  content: string;
  clientId: string;
  deviceId: string;
  /** The revision the content was edited from: a window that never refreshed cannot overwrite a newer save. */
  baseRev: number | undefined;
}

export interface KeepAliveRequest {
  url: string;
  init: RequestInit;
}

export function buildKeepAliveRequest(input: KeepAliveInput): KeepAliveRequest {
  const body: Record<string, unknown> = { content: input.content, client_id: input.clientId, device_id: input.deviceId };
  if (typeof input.baseRev === 'number' && Number.isFinite(input.baseRev)) body.base_rev = input.baseRev;
  return {
    url: `${input.baseUrl.replace(/\/+$/, '')}/notes/${encodeURIComponent(input.noteId)}`,
    init: {
      method: 'PATCH',
      keepalive: true,
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${input.accessToken ?? ''}` },
      body: JSON.stringify(body),
    },
  };
}

/** Best effort: failures (also the engine refusing a large keep-alive body) are ignored. */
export function sendKeepAlive(request: KeepAliveRequest, send: typeof fetch = fetch): void {
  try {
    void send(request.url, request.init).catch(() => undefined);
  } catch {
    // The page is going away; there is nobody left to tell.
  }
}
