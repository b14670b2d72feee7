import type {} from 'vitest';
import type { TestProject } from 'vitest/node';
import { startStandInServer } from './stand-in-server';

declare module 'vitest' {
  export interface ProvidedContext {
    /** Origin of the stand-in server for this run, e.g. "http://127.0.0.1:41234". */
    serverOrigin: string;
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  const server = await startStandInServer({ TAVRIN_WEB_DIST: '' });
  project.provide('serverOrigin', server.origin);
  return () => server.stop();
}
