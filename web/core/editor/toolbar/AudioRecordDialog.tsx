// Records a voice clip from the microphone and hands it over for insertion into the note.
// States: idle (a large microphone button), recording (stop button and elapsed time) and
// recorded (play/pause, length, size and type; re-record, cancel, insert). The microphone is
// released on stop, re-record, close and unmount.

import { Mic, Pause, Play, Square } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isDesktopShell } from '../../host/desktop';
import { Button, Modal } from '../../ui';
import { readAsDataUrl } from './file-insert';
import { type RecordedClip, clipFileName, clockText, pickRecordingMime, sizeText } from './recording';

export interface AudioRecordDialogProps {
  open: boolean;
  onClose: () => void;
  onConfirm: (clip: RecordedClip) => void;
}

type Phase = 'idle' | 'recording' | 'recorded';

interface Recorded {
  blob: Blob;
  url: string;
  duration: number;
}

/** The message of a thrown error (DOMExceptions included); empty when it has none. */
function errorMessage(e: unknown): string {
  const message = e !== null && typeof e === 'object' ? (e as { message?: unknown }).message : undefined;
  return typeof message === 'string' ? message : '';
}

export function canRecord(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function' && typeof MediaRecorder !== 'undefined';
}

const round = { width: 88, height: 88, borderRadius: '50%', border: 'none', cursor: 'pointer', display: 'inline-flex', alignItems: 'center', justifyContent: 'center', color: '#FFFFFF' } as const;

export function AudioRecordDialog({ open, onClose, onConfirm }: AudioRecordDialogProps) {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<Phase>('idle');
  const [elapsed, setElapsed] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [recorded, setRecorded] = useState<Recorded | null>(null);
  const [playing, setPlaying] = useState(false);
  const [busy, setBusy] = useState(false);
  const stream = useRef<MediaStream | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const audio = useRef<HTMLAudioElement | null>(null);
  const urlRef = useRef<string | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };

  /** Stops recording without keeping anything and lets the microphone go. */
  const release = useCallback(() => {
    stopTimer();
    const rec = recorder.current;
    recorder.current = null;
    if (rec && rec.state !== 'inactive') {
      rec.ondataavailable = null;
      rec.onstop = null;
      try {
        rec.stop();
      } catch {
        // Already stopped.
      }
    }
    for (const track of stream.current?.getTracks() ?? []) track.stop();
    stream.current = null;
  }, []);

  const dropRecorded = useCallback(() => {
    if (urlRef.current) URL.revokeObjectURL(urlRef.current);
    urlRef.current = null;
    setRecorded(null);
    setPlaying(false);
  }, []);

  const reset = useCallback(() => {
    release();
    dropRecorded();
    setPhase('idle');
    setElapsed(0);
    setError(null);
    setBusy(false);
  }, [release, dropRecorded]);

  // Closing and unmounting let the microphone go and forget the clip.
  useEffect(() => {
    if (!open) reset();
    return () => {
      release();
      if (urlRef.current) URL.revokeObjectURL(urlRef.current);
      urlRef.current = null;
    };
  }, [open, reset, release]);

  const start = async () => {
    setError(null);
    let media: MediaStream;
    try {
      media = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (e) {
      setError(errorMessage(e) || t('editor.micAccessFailed'));
      return;
    }
    stream.current = media;
    const mime = pickRecordingMime((type) => MediaRecorder.isTypeSupported(type));
    let rec: MediaRecorder;
    try {
      rec = mime ? new MediaRecorder(media, { mimeType: mime }) : new MediaRecorder(media);
    } catch (e) {
      release();
      setError(errorMessage(e) || t('editor.micAccessFailed'));
      return;
    }
    const chunks: Blob[] = [];
    const startedAt = Date.now();
    rec.ondataavailable = (ev) => {
      if (ev.data && ev.data.size > 0) chunks.push(ev.data);
    };
    rec.onstop = () => {
      const duration = Math.max(0, Math.round((Date.now() - startedAt) / 1000));
      const blob = new Blob(chunks, { type: rec.mimeType || mime || chunks[0]?.type || 'audio/webm' });
      for (const track of media.getTracks()) track.stop();
      if (stream.current === media) stream.current = null;
      recorder.current = null;
      const url = URL.createObjectURL(blob);
      urlRef.current = url;
      setRecorded({ blob, url, duration });
      setPhase('recorded');
    };
    recorder.current = rec;
    rec.start();
    setElapsed(0);
    setPhase('recording');
    timer.current = setInterval(() => setElapsed(Math.round((Date.now() - startedAt) / 1000)), 1000);
  };

  const stop = () => {
    stopTimer();
    const rec = recorder.current;
    if (rec && rec.state !== 'inactive') rec.stop();
  };

  const togglePlay = () => {
    const el = audio.current;
    if (!el) return;
    if (el.paused) void el.play().then(() => setPlaying(true), () => setPlaying(false));
    else {
      el.pause();
      setPlaying(false);
    }
  };

  const insert = async () => {
    if (!recorded || busy) return;
    setBusy(true);
    try {
      const mime = recorded.blob.type || 'audio/webm';
      const src = await readAsDataUrl(recorded.blob);
      onConfirm({
        name: clipFileName(t('editor.recordingFilePrefix'), new Date(), mime),
        mime,
        size: recorded.blob.size,
        src,
        duration: recorded.duration,
        blob: recorded.blob,
      });
      onClose();
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
      setBusy(false);
    }
  };

  const supported = canRecord();
  const hint = { fontSize: 13, color: 'var(--text-muted)', textAlign: 'center' as const };
  return (
    <Modal open={open} onClose={onClose} title={t('editor.recordAudio')} width={420}>
      <div data-testid="audio-record-dialog" data-phase={supported ? phase : 'unsupported'} style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 12, padding: '8px 0' }}>
        {!supported ? (
          <p style={hint}>{isDesktopShell() ? t('editor.recordDesktopUnsupported') : t('editor.recordBrowserUnsupported')}</p>
        ) : phase === 'idle' ? (
          <>
            <button type="button" aria-label={t('editor.tapToRecord')} data-testid="record-start" onClick={() => void start()} style={{ ...round, background: 'var(--accent)' }}>
              <Mic size={40} />
            </button>
            <p style={hint}>{t('editor.tapToRecord')}</p>
          </>
        ) : phase === 'recording' ? (
          <>
            <button type="button" aria-label={t('editor.recordingTapStop')} data-testid="record-stop" onClick={stop} style={{ ...round, background: '#EF4444' }}>
              <Square size={32} fill="#FFFFFF" />
            </button>
            <div data-testid="record-elapsed" style={{ fontSize: 20, fontVariantNumeric: 'tabular-nums' }}>{clockText(elapsed)}</div>
            <p style={hint}>{t('editor.recordingTapStop')}</p>
          </>
        ) : recorded ? (
          <>
            <audio ref={audio} src={recorded.url} onEnded={() => setPlaying(false)} hidden />
            <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
              <button type="button" aria-label={playing ? t('editor.pause') : t('editor.play')} onClick={togglePlay} style={{ ...round, width: 48, height: 48, background: 'var(--accent)' }}>
                {playing ? <Pause size={22} /> : <Play size={22} />}
              </button>
              <div>
                <div data-testid="record-duration" style={{ fontSize: 18, fontVariantNumeric: 'tabular-nums' }}>{clockText(recorded.duration)}</div>
                <div style={{ fontSize: 12, color: 'var(--text-muted)' }}>
                  {sizeText(recorded.blob.size)} · {recorded.blob.type || 'audio'}
                </div>
              </div>
            </div>
            <div style={{ display: 'flex', gap: 8, alignSelf: 'stretch', justifyContent: 'flex-end', marginTop: 8 }}>
              <Button variant="secondary" onClick={reset}>{t('editor.reRecord')}</Button>
              <Button variant="secondary" onClick={onClose}>{t('app.cancel')}</Button>
              <Button variant="primary" data-testid="record-insert" disabled={busy} onClick={() => void insert()}>{t('editor.insert')}</Button>
            </div>
          </>
        ) : null}
        {error ? <p role="alert" style={{ ...hint, color: '#DC2626' }}>{error}</p> : null}
      </div>
    </Modal>
  );
}
