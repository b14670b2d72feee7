// The pieces of a voice clip that do not need a microphone: type choice, file name, time text.

export interface RecordedClip {
  name: string;
  mime: string;
  size: number;
  /** The clip as a `data:` URL. */
  src: string;
  /** Whole seconds. */
  duration: number;
  /** The recorded bytes, for inserts that keep files outside the note. */
  blob?: Blob;
}

/** The recording type: Opus in WebM when supported, else WebM, else the browser's default (""). */
export function pickRecordingMime(isTypeSupported: (type: string) => boolean): string {
  for (const type of ['audio/webm;codecs=opus', 'audio/webm']) {
    try {
      if (isTypeSupported(type)) return type;
    } catch {
      // A browser that cannot answer gets its default.
    }
  }
  return '';
}

export function clipExtension(mime: string): string {
  const type = mime.toLowerCase();
  if (type.includes('webm')) return 'webm';
  if (type.includes('mp3')) return 'mp3';
  return 'audio';
}

/** "<prefix>-<YYYY-MM-DD-HH-MM-SS>.<ext>", the time in UTC. */
export function clipFileName(prefix: string, at: Date, mime: string): string {
  const stamp = at.toISOString().slice(0, 19).replace(/[T:]/g, '-');
  return `${prefix}-${stamp}.${clipExtension(mime)}`;
}

/** "mm:ss" of whole seconds. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
