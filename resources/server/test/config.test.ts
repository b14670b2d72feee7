import { mkdirSync, mkdtempSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DEFAULT_PORT, defaultWebDist, parsePid, parsePort, readConfig } from '../src/config';

describe('parsePort', () => {
  it.each([
    ['38080', 38080],
    ['0', 0],
    ['65535', 65535],
    ['65536', null],
    ['+80', null],
    [' 80', null],
    ['80a', null],
    ['-1', null],
    ['1e3', null],
    ['', null],
  ])('%j -> %j', (text, expected) => {
    expect(parsePort(text)).toBe(expected);
  });
});

describe('parsePid', () => {
  it.each([
    ['4242', 4242],
    ['2', 2],
    ['1', null],
    ['0', null],
    ['-5', null],
    ['12x', null],
    ['99999999999', null],
  ])('%j -> %j', (text, expected) => {
    expect(parsePid(text)).toBe(expected);
  });
});

describe('readConfig', () => {
  const bundle = '/opt/tavrin/resources/server/dist/tavrin-server.js';

  it('defaults to port 38080, an in-memory database, a self-hosted server and the web app beside the repo', () => {
    expect(readConfig({}, bundle)).toEqual({
      port: DEFAULT_PORT,
      dataDir: null,
      desktopMode: false,
      deploymentMode: 'self-hosted',
      deploy: 'self-hosted',
      storageMode: 'sqlite',
      ffmpegPath: null,
      parentPid: null,
      webDist: '/opt/tavrin/web/dist',
      enableRegistration: true,
      publicUrl: null,
      tunnelUrl: null,
      allowedOrigins: [],
      maxUploadSize: 1024 * 1024 * 1024,
      attachmentQuota: 0,
      uploadChunkSize: 5 * 1024 * 1024,
    });
    expect(readConfig({ TAVRIN_PORT: '', TAVRIN_DATA_DIR: '' }, bundle)).toMatchObject({ port: 38080, dataDir: null });
  });

  it('takes the desktop shell variables', () => {
    const config = readConfig(
      {
        TAVRIN_PORT: '38085',
        TAVRIN_DATA_DIR: '/tmp/x',
        TAVRIN_DESKTOP_MODE: '1',
        TAVRIN_DEPLOYMENT_MODE: 'local',
        TAVRIN_FFMPEG_PATH: '/usr/bin/ffmpeg',
        TAVRIN_STORAGE_MODE: 'sqlite',
        TAVRIN_DEPLOY: 'desktop-win',
        TAVRIN_PARENT_PID: '4321',
        TAVRIN_WEB_DIST: 'relative/dist',
      },
      bundle,
    );
    expect(config).toEqual({
      port: 38085,
      dataDir: '/tmp/x',
      desktopMode: true,
      deploymentMode: 'local',
      deploy: 'desktop-win',
      storageMode: 'sqlite',
      ffmpegPath: '/usr/bin/ffmpeg',
      parentPid: 4321,
      webDist: resolve('relative/dist'),
      enableRegistration: true,
      publicUrl: null,
      tunnelUrl: null,
      allowedOrigins: [],
      maxUploadSize: 1024 * 1024 * 1024,
      attachmentQuota: 0,
      uploadChunkSize: 5 * 1024 * 1024,
    });
    expect(readConfig({ TAVRIN_DEPLOY: 'desktop-linux', TAVRIN_WEB_DIST: '', TAVRIN_ENABLE_REGISTRATION: '0' }, bundle)).toMatchObject({
      deploy: 'desktop-linux',
      webDist: null,
      enableRegistration: false,
    });
  });

  it('takes the addresses and origins the server is reached under', () => {
    expect(
      readConfig(
        {
          TAVRIN_PUBLIC_URL: 'https://Notes.Example.com/tavrin/',
          TAVRIN_TUNNEL_URL: 'https://box.tunnel.example',
          TAVRIN_ALLOWED_ORIGINS: 'http://LOCALHOST:5173/, https://a.example:443 ,,tavrin://Localhost, http://localhost:5173',
        },
        bundle,
      ),
    ).toMatchObject({
      publicUrl: 'https://notes.example.com/tavrin',
      tunnelUrl: 'https://box.tunnel.example',
      allowedOrigins: ['http://localhost:5173', 'https://a.example', 'tavrin://localhost'],
    });
  });

  it.each([
    [{ TAVRIN_ALLOWED_ORIGINS: 'https://a.example/app' }, 'invalid TAVRIN_ALLOWED_ORIGINS entry: "https://a.example/app"'],
    [{ TAVRIN_ALLOWED_ORIGINS: 'https://*.example' }, 'invalid TAVRIN_ALLOWED_ORIGINS entry: "https://*.example"'],
    [{ TAVRIN_ALLOWED_ORIGINS: 'https://u:p@a.example' }, 'invalid TAVRIN_ALLOWED_ORIGINS entry'],
    [{ TAVRIN_ALLOWED_ORIGINS: 'a.example' }, 'invalid TAVRIN_ALLOWED_ORIGINS entry: "a.example"'],
    [{ TAVRIN_TUNNEL_URL: 'https://box.example/?x=1' }, 'invalid TAVRIN_TUNNEL_URL'],
    [{ TAVRIN_PORT: 'eighty' }, 'invalid TAVRIN_PORT: "eighty"'],
    [{ TAVRIN_MAX_UPLOAD_SIZE: '0' }, 'invalid TAVRIN_MAX_UPLOAD_SIZE: "0"'],
    [{ TAVRIN_MAX_UPLOAD_SIZE: '10MB' }, 'invalid TAVRIN_MAX_UPLOAD_SIZE: "10MB"'],
    [{ TAVRIN_UPLOAD_CHUNK_SIZE: '1024' }, 'invalid TAVRIN_UPLOAD_CHUNK_SIZE: "1024"'],
    [{ TAVRIN_ATTACHMENT_QUOTA: '-1' }, 'invalid TAVRIN_ATTACHMENT_QUOTA: "-1"'],
    [{ TAVRIN_DEPLOYMENT_MODE: 'Local' }, 'invalid TAVRIN_DEPLOYMENT_MODE: "Local"'],
    [{ TAVRIN_DEPLOY: 'desktop linux' }, 'invalid TAVRIN_DEPLOY: "desktop linux"'],
    [{ TAVRIN_STORAGE_MODE: 'files' }, 'unsupported TAVRIN_STORAGE_MODE: "files"'],
    [{ TAVRIN_PARENT_PID: '1' }, 'invalid TAVRIN_PARENT_PID: "1"'],
    [{ TAVRIN_ENABLE_REGISTRATION: 'yes' }, 'invalid TAVRIN_ENABLE_REGISTRATION: "yes" (expected 0 or 1)'],
  ])('refuses %j', (env, message) => {
    expect(() => readConfig(env, bundle)).toThrow(message);
  });

  it('finds the web app from the real location of a linked bundle', () => {
    const tmp = mkdtempSync(join(tmpdir(), 'tavrin-config-test-'));
    try {
      const dist = join(tmp, 'repo', 'resources', 'server', 'dist');
      mkdirSync(dist, { recursive: true });
      writeFileSync(join(dist, 'tavrin-server.js'), '');
      mkdirSync(join(tmp, 'elsewhere'));
      symlinkSync(join(dist, 'tavrin-server.js'), join(tmp, 'elsewhere', 'tavrin-server.js'));
      expect(defaultWebDist(join(tmp, 'elsewhere', 'tavrin-server.js'))).toBe(join(tmp, 'repo', 'web', 'dist'));
    } finally {
      rmSync(tmp, { recursive: true, force: true });
    }
  });
});
