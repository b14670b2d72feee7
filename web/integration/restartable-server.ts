// A stand-in server that tests can stop and start again on the same port and data directory.
import { spawn, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { SERVER_SCRIPT, TEST_SERVER_ENV } from './stand-in-server';

export class RestartableServer {
  /** `env`: more settings of the server (limits, chunk size), kept across restarts. */
  constructor(private readonly env: Record<string, string> = {}) {}

  readonly dataDir = mkdtempSync(join(tmpdir(), 'tavrin-web-restart-'));
  private readonly key = randomBytes(32).toString('hex');
  private child: ChildProcess | null = null;
  private exited: Promise<void> = Promise.resolve();
  port = 0;
  log = '';

  get origin(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  get running(): boolean {
    return this.child !== null;
  }

  /** Starts and stops run one after another, so a start never races a stop still waiting for its exit. */
  private turn: Promise<unknown> = Promise.resolve();

  private inTurn(work: () => Promise<void>): Promise<void> {
    const next = this.turn.then(work, work);
    this.turn = next.catch(() => undefined);
    return next;
  }

  start(): Promise<void> {
    return this.inTurn(() => this.startNow());
  }

  private async startNow(): Promise<void> {
    if (this.child) return;
    if (!existsSync(SERVER_SCRIPT)) throw new Error(`${SERVER_SCRIPT} is missing: run "npm --prefix resources/server run build" first`);
    const child = spawn(process.execPath, [SERVER_SCRIPT], {
      env: { PATH: process.env.PATH ?? '', TAVRIN_PORT: String(this.port), TAVRIN_DATA_DIR: this.dataDir, ENCRYPTION_KEY: this.key, TAVRIN_WEB_DIST: '', ...TEST_SERVER_ENV, ...this.env },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    this.exited = new Promise((done) => child.once('exit', () => done()));
    let output = '';
    child.stderr?.setEncoding('utf8').on('data', (chunk: string) => (this.log += chunk));
    this.port = await new Promise<number>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no "listening on" line:\n${output}${this.log}`)), 15_000);
      child.stdout?.setEncoding('utf8').on('data', (chunk: string) => {
        output += chunk;
        const match = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(output);
        if (match) {
          clearTimeout(timer);
          resolve(Number(match[1]));
        }
      });
      child.once('exit', (code) => {
        clearTimeout(timer);
        this.child = null;
        reject(new Error(`server exited with ${code}:\n${output}${this.log}`));
      });
    });
  }

  /** Kills the server abruptly (no answer for requests on their way). */
  stop(): Promise<void> {
    return this.inTurn(() => this.stopNow());
  }

  private async stopNow(): Promise<void> {
    const child = this.child;
    if (!child) return;
    this.child = null;
    child.kill('SIGKILL');
    await this.exited;
  }

  async dispose(): Promise<void> {
    await this.stop();
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}
