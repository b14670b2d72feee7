// What the image and attachment nodes need from the inline-image registry, the blob cache, the
// pending-attachment queue and the upload client. The page installs the real layers at start-up.
// Without them images stay inline as data (the note saves them as they are), nothing is cached or
// queued, and files are uploaded directly.

import { getErrorData, getErrorStatus } from '../../api/errors';

export type ImageLoadFailure = 'not-found' | 'forbidden' | 'transport';

export interface PendingAttachmentRecord {
  id: string;
  noteId: string | null;
  filename: string;
  mime: string;
  size: number;
  createdAt: number;
  kind?: string;
  lastError?: string;
}

export interface InlineImageLayer {
  registerInlineImage(src: string): string;
  resolveInlineImage(handle: string): string | null | undefined;
  bindInlineImageData(handle: string, dataUrl: string): void;
  loadInlineImage(handle: string): Promise<{ base64?: string | null; failure?: ImageLoadFailure }>;
  explainMissingImage(handle: string, failure?: ImageLoadFailure): 'pending-here' | 'pending-elsewhere' | 'unavailable' | Promise<'pending-here' | 'pending-elsewhere' | 'unavailable'>;
}

export interface AttachmentStoreLayer {
  getCachedBlob(id: string): Promise<Blob | null | undefined>;
  putCachedBlob(id: string, blob: Blob, mime?: string): Promise<void>;
  putPendingAttachment(record: PendingAttachmentRecord): Promise<void>;
  listPendingAttachments(): Promise<PendingAttachmentRecord[]>;
  clearPendingAttachment(id: string): Promise<void>;
}

export type UploadErrorClass =
  | { kind: 'too-large'; limit?: number }
  | { kind: 'intermediary-limit' }
  | { kind: 'server'; message: string }
  | { kind: 'generic' };

export interface UploadLayer {
  /** Why an upload failed, for the text the card shows. */
  classifyUploadError(error: unknown, context: { size: number }): UploadErrorClass;
  /** Large file and no local-network route: the upload waits for the LAN. */
  shouldDeferUpload(size: number): boolean;
  /** The picture shrunk for upload (GIF, SVG and small files unchanged). */
  compressImageForUpload(file: File): Promise<File | Blob>;
}

function randomHandle(): string {
  let out = '';
  while (out.length < 8) out += Math.random().toString(36).slice(2);
  return `ref:${out.slice(0, 8)}`;
}

/**
 * Without a registry that uploads images before a save, a handle would hold the save back: images
 * stay data URLs in the document, as a note stores them.
 */
const inlineData: InlineImageLayer = {
  registerInlineImage: (src) => src,
  resolveInlineImage: () => null,
  bindInlineImageData: () => undefined,
  loadInlineImage: async () => ({ base64: null }),
  explainMissingImage: () => 'unavailable',
};

/** A registry of handles for the life of the page (tests, and pages that keep images in memory). */
export function memoryImages(): InlineImageLayer {
  const byHandle = new Map<string, string>();
  const byData = new Map<string, string>();
  return {
    registerInlineImage(src) {
      if (!src.startsWith('data:')) return src;
      const known = byData.get(src);
      if (known) return known;
      let handle = randomHandle();
      while (byHandle.has(handle)) handle = randomHandle();
      byHandle.set(handle, src);
      byData.set(src, handle);
      return handle;
    },
    resolveInlineImage: (handle) => byHandle.get(handle) ?? null,
    bindInlineImageData(handle, dataUrl) {
      byHandle.set(handle, dataUrl);
      byData.set(dataUrl, handle);
    },
    loadInlineImage: async (handle) => ({ base64: byHandle.get(handle) ?? null }),
    explainMissingImage: () => 'unavailable',
  };
}

/** Without a persistent store nothing is cached or queued; callers fall back to a direct upload. */
const noStore: AttachmentStoreLayer = {
  getCachedBlob: async () => null,
  putCachedBlob: async () => {
    throw new Error('no attachment cache on this page');
  },
  putPendingAttachment: async () => {
    throw new Error('no pending-attachment queue on this page');
  },
  listPendingAttachments: async () => [],
  clearPendingAttachment: async () => undefined,
};

/** Status and body only; the upload client's own classification replaces it when installed. */
function plainClassify(error: unknown): UploadErrorClass {
  const status = getErrorStatus(error);
  if (status === 413) return { kind: 'too-large' };
  const data = getErrorData(error) as { message?: unknown } | undefined;
  if (status && data && typeof data.message === 'string' && data.message.trim()) return { kind: 'server', message: data.message.trim() };
  return { kind: 'generic' };
}

const plainUploads: UploadLayer = {
  classifyUploadError: plainClassify,
  shouldDeferUpload: () => false,
  compressImageForUpload: async (file) => file,
};

let images: InlineImageLayer = inlineData;
let store: AttachmentStoreLayer = noStore;
let uploads: UploadLayer = plainUploads;

export function setMediaLayers(layers: { images?: InlineImageLayer; store?: AttachmentStoreLayer; uploads?: UploadLayer }): void {
  if (layers.images) images = layers.images;
  if (layers.store) store = layers.store;
  if (layers.uploads) uploads = layers.uploads;
}

/** Back to the defaults (tests). */
export function resetMediaLayers(): void {
  images = inlineData;
  store = noStore;
  uploads = plainUploads;
}

export const inlineImages = (): InlineImageLayer => images;
export const attachmentStore = (): AttachmentStoreLayer => store;
export const uploadLayer = (): UploadLayer => uploads;
