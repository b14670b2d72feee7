// @vitest-environment jsdom
// The voice recorder over a fake microphone: its states, the clip it hands over, and that the
// microphone is always let go.
import { Editor } from '@tiptap/core';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import * as Y from 'yjs';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n, i18nReady } from '../../i18n';
import { editorExtensions } from '../session/extensions';
import { AudioRecordDialog } from './AudioRecordDialog';
import { type PendingAttachmentRecord, resetMediaLayers, setMediaLayers } from '../nodes/media';
import { insertRecordedClip } from './insert-clip';
import { type RecordedClip, clipExtension, clipFileName, clockText, pickRecordingMime } from './recording';

class FakeTrack {
  stopped = false;
  stop() {
    this.stopped = true;
  }
}

/** A blob's text (jsdom's Blob has no text()). */
function blobText(blob: Blob | undefined): Promise<string | null> {
  if (!blob) return Promise.resolve(null);
  return new Promise((resolve) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.readAsText(blob);
  });
}

let tracks: FakeTrack[] = [];
let getUserMedia: ReturnType<typeof vi.fn>;
let recorders: FakeRecorder[] = [];

class FakeRecorder {
  static isTypeSupported = (type: string) => type === 'audio/webm;codecs=opus' || type === 'audio/webm';
  state: 'inactive' | 'recording' = 'inactive';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onstop: (() => void) | null = null;
  readonly mimeType: string;
  constructor(
    readonly stream: unknown,
    options?: { mimeType?: string },
  ) {
    this.mimeType = options?.mimeType ?? '';
    recorders.push(this);
  }
  start() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob(['abc'], { type: this.mimeType }) });
    this.ondataavailable?.({ data: new Blob(['defg'], { type: this.mimeType }) });
    this.onstop?.();
  }
}

beforeAll(async () => {
  await i18nReady;
  await i18n.changeLanguage('en-US');
});

beforeEach(() => {
  tracks = [];
  recorders = [];
  getUserMedia = vi.fn(async () => {
    const track = new FakeTrack();
    tracks.push(track);
    return { getTracks: () => [track] };
  });
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getUserMedia } });
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  URL.createObjectURL = vi.fn(() => 'blob:clip');
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
  resetMediaLayers();
  delete (window as { __TAVRIN_DESKTOP__?: unknown }).__TAVRIN_DESKTOP__;
});

function show(onConfirm = vi.fn(), onClose = vi.fn(), open = true) {
  const view = render(
    <I18nextProvider i18n={i18n}>
      <AudioRecordDialog open={open} onClose={onClose} onConfirm={onConfirm} />
    </I18nextProvider>,
  );
  return { view, onConfirm, onClose };
}

const phase = () => screen.getByTestId('audio-record-dialog').getAttribute('data-phase');

async function record(seconds: number) {
  vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Tap to start recording' }));
  });
  expect(phase()).toBe('recording');
  for (let i = 0; i < seconds; i += 1) {
    await act(async () => {
      vi.advanceTimersByTime(1000);
    });
  }
}

describe('AudioRecordDialog', () => {
  it('records, counts the seconds, and hands over a named data clip', async () => {
    const { onConfirm, onClose } = show();
    expect(phase()).toBe('idle');
    await record(3);
    expect(screen.getByTestId('record-elapsed').textContent).toBe('00:03');
    expect(recorders[0]?.mimeType).toBe('audio/webm;codecs=opus');
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Recording… tap to stop' }));
    });
    expect(phase()).toBe('recorded');
    expect(tracks[0]?.stopped).toBe(true);
    expect(screen.getByTestId('record-duration').textContent).toBe('00:03');
    vi.useRealTimers();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Insert' }));
      await new Promise((r) => setTimeout(r, 20));
    });
    expect(onConfirm).toHaveBeenCalledOnce();
    const clip = onConfirm.mock.calls[0]?.[0] as RecordedClip;
    expect(clip).toMatchObject({ mime: 'audio/webm;codecs=opus', size: 7, duration: 3 });
    expect(clip.name).toMatch(/^recording-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}\.webm$/);
    expect(atob(clip.src.split(',')[1] ?? '')).toBe('abcdefg');
    expect(clip.src.startsWith('data:audio/webm')).toBe(true);
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('re-recording lets the clip go and starts from idle', async () => {
    show();
    await record(1);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Recording… tap to stop' }));
    });
    fireEvent.click(screen.getByRole('button', { name: 'Record again' }));
    expect(phase()).toBe('idle');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:clip');
  });

  it.each([
    ['closing', (view: ReturnType<typeof show>['view']) =>
      view.rerender(
        <I18nextProvider i18n={i18n}>
          <AudioRecordDialog open={false} onClose={() => {}} onConfirm={() => {}} />
        </I18nextProvider>,
      )],
    ['unmounting', (view: ReturnType<typeof show>['view']) => view.unmount()],
  ])('%s while recording lets the microphone go and keeps nothing', async (_name, end) => {
    const { view, onConfirm } = show();
    await record(2);
    act(() => end(view));
    expect(tracks[0]?.stopped).toBe(true);
    expect(recorders[0]?.state).toBe('inactive');
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it.each([
    ['the error message when it has one', new DOMException('Permission denied', 'NotAllowedError'), 'Permission denied'],
    ['the translated text otherwise', new DOMException('', 'NotAllowedError'), 'Could not access the microphone'],
  ])('a refused microphone shows %s', async (_name, error, shown) => {
    getUserMedia.mockRejectedValueOnce(error);
    show();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Tap to start recording' }));
    });
    expect(screen.getByRole('alert').textContent).toBe(shown);
    expect(phase()).toBe('idle');
  });

  it.each([
    ['in a browser', false, 'This browser cannot record audio'],
    ['in the desktop shell', true, 'Recording is not supported on desktop yet (WebView limitation).'],
  ])('without the media-capture interface %s it says so', (_name, desktop, text) => {
    vi.stubGlobal('MediaRecorder', undefined);
    if (desktop) (window as { __TAVRIN_DESKTOP__?: unknown }).__TAVRIN_DESKTOP__ = {};
    show();
    expect(phase()).toBe('unsupported');
    expect(screen.getByTestId('audio-record-dialog').textContent).toContain(text);
  });
});

describe('clip helpers', () => {
  it.each([
    [['audio/webm;codecs=opus', 'audio/webm'], 'audio/webm;codecs=opus'],
    [['audio/webm'], 'audio/webm'],
    [['audio/ogg'], ''],
  ])('with %j supported the recorder uses %j', (supported, chosen) => {
    expect(pickRecordingMime((t) => supported.includes(t))).toBe(chosen);
  });

  it('a browser that throws when asked gets its default', () => {
    expect(pickRecordingMime(() => { throw new Error('no'); })).toBe('');
  });

  it.each([
    ['audio/webm;codecs=opus', 'webm'],
    ['audio/mp3', 'mp3'],
    ['audio/mpeg', 'audio'],
    ['', 'audio'],
  ])('type %j gets extension %j', (mime, ext) => {
    expect(clipExtension(mime)).toBe(ext);
  });

  it('the file name carries the UTC time with "T" and ":" replaced', () => {
    expect(clipFileName('录音', new Date('2026-03-04T05:06:07.890Z'), 'audio/webm')).toBe('录音-2026-03-04-05-06-07.webm');
  });

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [61, '01:01'],
    [3600, '60:00'],
  ])('%d seconds show as %s', (s, shown) => {
    expect(clockText(s)).toBe(shown);
  });
});

describe('insertRecordedClip', () => {
  const clip: RecordedClip = { name: 'recording-x.webm', mime: 'audio/webm', size: 3, src: 'data:audio/webm;base64,YWJj', duration: 3 };

  it.each([
    ['its recorded blob', { ...clip, blob: new Blob(['abc'], { type: 'audio/webm' }) }],
    ['its data source when no blob came with it', clip],
  ])('the clip becomes a pending audio attachment of the note, cached from %s', async (_name, given) => {
    const blobs = new Map<string, Blob>();
    const pending: PendingAttachmentRecord[] = [];
    setMediaLayers({
      store: {
        getCachedBlob: async (id) => blobs.get(id) ?? null,
        putCachedBlob: async (id, blob) => void blobs.set(id, blob),
        putPendingAttachment: async (record) => void pending.push(record),
        listPendingAttachments: async () => pending,
        clearPendingAttachment: async () => undefined,
      },
    });
    const editor = new Editor({ extensions: editorExtensions({ doc: new Y.Doc(), awareness: null, placeholder: '', noteId: () => 'n-1' }) });
    await insertRecordedClip(editor, given);
    const node = editor.getJSON().content?.find((n) => n.type === 'attachment');
    expect(node?.attrs).toMatchObject({ name: clip.name, mime: 'audio/webm', size: 3, pending: true });
    const id = String(node?.attrs?.src).replace(/^attachment:/, '');
    expect(pending).toMatchObject([{ id, noteId: 'n-1', filename: clip.name, mime: 'audio/webm', size: 3 }]);
    expect(await blobText(blobs.get(id))).toBe('abc');
    editor.destroy();
  });
});
