// What a note save sends, and how long it may take.

export interface NoteSaveBody extends Record<string, unknown> {
  content: string;
  origin_host: string;
  device_id: string;
  client_id: string;
  base_rev?: number;
}

export interface SaveBodyInput {
  content: string;
  /** The server revision the content was edited from; left out when unknown. */
  baseRev: number | null | undefined;
  deviceId: string;
  clientId: string;
}

export function buildNoteSaveBody({ content, baseRev, deviceId, clientId }: SaveBodyInput): NoteSaveBody {
  const body: NoteSaveBody = { content, origin_host: deviceId, device_id: deviceId, client_id: clientId };
  if (typeof baseRev === 'number' && Number.isFinite(baseRev)) body.base_rev = baseRev;
  return body;
}

/** One minute plus a millisecond per 100 characters, at most five minutes. */
export { adaptiveSaveTimeoutMs } from '../../uploads/limits';
