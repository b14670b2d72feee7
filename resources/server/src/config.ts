export const DEFAULT_PORT = 38080;

export interface ServerConfig {
  /** TCP port on 127.0.0.1; 0 lets the system choose. */
  port: number;
  /** Directory holding tavrin.db; null keeps the database in memory. */
  dataDir: string | null;
}

/** Parses a port: decimal digits only, 0..65535. */
export function parsePort(text: string): number | null {
  if (!/^[0-9]{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port <= 65535 ? port : null;
}

export function readConfig(env: NodeJS.ProcessEnv): ServerConfig {
  const portText = env.TAVRIN_PORT;
  let port = DEFAULT_PORT;
  if (portText !== undefined && portText !== '') {
    const parsed = parsePort(portText);
    if (parsed === null) throw new Error(`invalid TAVRIN_PORT: ${JSON.stringify(portText)}`);
    port = parsed;
  }
  const dataDir = env.TAVRIN_DATA_DIR;
  return { port, dataDir: dataDir !== undefined && dataDir !== '' ? dataDir : null };
}
