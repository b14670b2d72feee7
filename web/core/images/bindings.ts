// The open note's pictures: which handle stands for which attachment, their downloads (four at a
// time, through the blob cache) and the uploads that turn inline data into attachments before a
// save. Everything is dropped when another note is opened; results arriving for the old note
// then bind nothing.

import { isAxiosError } from 'axios';
import { attachmentApi } from '../api/clients/attachments';
import type { DocNode } from '../content/doc';
import { isLocalId, isTempId } from '../offline/ids';
import { isOnline } from '../offline/page';
import { fileToDataUrl } from '../uploads/compress';
import { dataUrlToFile, isClientAttachmentId } from './ids';
import { getCachedBlob, hasPendingAttachment, putCachedBlob } from './local';
import { queueImageExternalize } from './queue';
import { bindInlineImageData, isInlineImageRef, newInlineImageHandle, resolveInlineImage } from './registry';

export const ATTACHMENT_SRC_PREFIX = 'attachment:';
/** Downloads of pictures running at once. */
export const IMAGE_DOWNLOADS_AT_ONCE = 4;

export type ImageLoadFailure = 'not-found' | 'forbidden' | 'transport';
export type LoadedInlineImage = { base64: string } | { base64: null; failure?: ImageLoadFailure };
export type MissingImageReason = 'pending-here' | 'pending-elsewhere' | 'unavailable';

interface Bindings {
  noteId: string | null;
  refToId: Map<string, string>;
  downloads: Map<string, Promise<LoadedInlineImage>>;
  uploads: Map<string, Promise<void>>;
}

let bindings: Bindings = fresh(null);

function fresh(noteId: string | null): Bindings {
  return { noteId, refToId: new Map(), downloads: new Map(), uploads: new Map() };
}

/** Public share pages load attachments through the share instead of the signed-in download. */
export interface PublicShareAttachments {
  isPublicShareActive(): boolean;
  fetchPublicAttachmentBlob(id: string): Promise<Blob>;
}

let publicShare: PublicShareAttachments | null = null;

export function setPublicShareAttachments(source: PublicShareAttachments | null): void {
  publicShare = source;
}

/** Points the bindings at the open note (or none), forgetting everything of the previous one. */
export function setImageRegistryNote(noteId: string | number | null | undefined): void {
  bindings = fresh(noteId == null || noteId === '' ? null : String(noteId));
}

export function getImageRegistryNote(): string | null {
  return bindings.noteId;
}

/** The attachment a handle of the open note stands for. */
export function boundAttachmentId(handle: string): string | undefined {
  return bindings.refToId.get(handle);
}

export function bindImageRef(handle: string, attachmentId: string): void {
  bindings.refToId.set(handle, attachmentId);
}

function visitImages(node: DocNode, visit: (node: DocNode) => void): void {
  if (node.type === 'image') visit(node);
  for (const child of node.content ?? []) if (child && typeof child === 'object') visitImages(child, visit);
}

/** In place: each image source "attachment:<id>" becomes a new handle bound to that id. */
export function attachmentSrcToRefs<T extends DocNode>(doc: T): T {
  visitImages(doc, (node) => {
    const src = node.attrs?.src;
    if (typeof src !== 'string' || !src.startsWith(ATTACHMENT_SRC_PREFIX)) return;
    const id = src.slice(ATTACHMENT_SRC_PREFIX.length);
    if (id === '') return;
    const handle = newInlineImageHandle();
    bindings.refToId.set(handle, id);
    node.attrs = { ...node.attrs, src: handle };
  });
  return doc;
}

function mapImages(node: DocNode, fn: (src: string) => string | null): DocNode {
  const copy: DocNode = { ...node };
  if (node.content) copy.content = node.content.map((child) => mapImages(child, fn));
  if (node.type === 'image' && typeof node.attrs?.src === 'string') {
    const replacement = fn(node.attrs.src);
    if (replacement !== null) copy.attrs = { ...node.attrs, src: replacement };
  }
  return copy;
}

/** A copy in which each bound handle is "attachment:<id>" again. */
export function refsToAttachmentSrc<T extends DocNode>(doc: T): T {
  return mapImages(doc, (src) => {
    const id = isInlineImageRef(src) ? bindings.refToId.get(src) : undefined;
    return id === undefined ? null : `${ATTACHMENT_SRC_PREFIX}${id}`;
  }) as T;
}

// ---- downloads, four at a time -----------------------------------------------------------------

let running = 0;
const waiting: (() => void)[] = [];

async function inDownloadSlot<T>(work: () => Promise<T>): Promise<T> {
  if (running >= IMAGE_DOWNLOADS_AT_ONCE) await new Promise<void>((resolve) => waiting.push(resolve));
  else running += 1;
  try {
    return await work();
  } finally {
    const next = waiting.shift();
    if (next) next();
    else running -= 1;
  }
}

/** Downloads in progress and waiting (for checks). */
export function imageDownloadLoad(): { running: number; waiting: number } {
  return { running, waiting: waiting.length };
}

function failureOf(error: unknown): ImageLoadFailure {
  const status = isAxiosError(error) ? error.response?.status : (error as { status?: unknown } | null)?.status;
  if (status === 404) return 'not-found';
  if (status === 403) return 'forbidden';
  return 'transport';
}

async function fetchBlob(id: string): Promise<Blob> {
  if (publicShare?.isPublicShareActive()) return publicShare.fetchPublicAttachmentBlob(id);
  return attachmentApi.download(id);
}

/** A handle's picture: from the registry, the blob cache, or a download of its attachment. */
export function loadInlineImage(handle: string): Promise<LoadedInlineImage> {
  const held = resolveInlineImage(handle);
  if (held !== null) return Promise.resolve({ base64: held });
  const id = bindings.refToId.get(handle);
  if (id === undefined) return Promise.resolve({ base64: null });
  const current = bindings;
  const runningLoad = current.downloads.get(handle);
  if (runningLoad) return runningLoad;
  const load = (async (): Promise<LoadedInlineImage> => {
    try {
      let blob = await getCachedBlob(id);
      if (!blob) {
        try {
          blob = await inDownloadSlot(() => fetchBlob(id));
        } catch (error) {
          return { base64: null, failure: failureOf(error) };
        }
        void putCachedBlob(id, blob, blob.type);
      }
      const dataUrl = await fileToDataUrl(blob);
      bindInlineImageData(handle, dataUrl);
      return { base64: dataUrl };
    } catch (error) {
      return { base64: null, failure: failureOf(error) };
    } finally {
      current.downloads.delete(handle);
    }
  })();
  current.downloads.set(handle, load);
  return load;
}

/** Why a picture could not be loaded: waiting for this device's upload, another's, or gone. */
export async function explainMissingImage(handle: string, failure: ImageLoadFailure | undefined): Promise<MissingImageReason> {
  const id = bindings.refToId.get(handle);
  if (id === undefined || failure !== 'not-found') return 'unavailable';
  if (!isClientAttachmentId(id)) return 'unavailable';
  return (await hasPendingAttachment(id)) ? 'pending-here' : 'pending-elsewhere';
}

// ---- uploads before a save ---------------------------------------------------------------------

function unboundHandles(doc: DocNode): string[] {
  const found = new Set<string>();
  visitImages(doc, (node) => {
    const src = node.attrs?.src;
    if (isInlineImageRef(src) && !bindings.refToId.has(src)) found.add(src);
  });
  return [...found];
}

async function externalizeOne(handle: string, noteId: string, owner: Bindings): Promise<void> {
  const dataUrl = resolveInlineImage(handle);
  if (dataUrl === null) return;
  const file = dataUrlToFile(dataUrl, `image-${handle.slice('ref:'.length)}`);
  if (!file) return;
  let failure: unknown;
  if (isOnline()) {
    try {
      // A note made offline has no server id yet: the file goes up without one.
      const answer = await attachmentApi.upload(file, isLocalId(noteId) || isTempId(noteId) ? null : noteId);
      if (typeof answer?.id !== 'string' || answer.id === '') throw new Error('the upload answer named no attachment');
      if (bindings !== owner) return;
      owner.refToId.set(handle, answer.id);
      void putCachedBlob(answer.id, file, file.type);
      return;
    } catch (error) {
      failure = error;
    }
  } else {
    failure = new Error('offline');
  }
  if (bindings !== owner) return;
  const id = await queueImageExternalize(file, noteId, failure);
  if (id !== null && bindings === owner) owner.refToId.set(handle, id);
}

/**
 * Turns the open note's pictures that exist only as data into attachments before a save: each is
 * uploaded, or, when that cannot be done now, queued under a client-made id for the drain. The
 * handles are then bound, so the saved note refers to attachments instead of carrying the data.
 */
export async function externalizeNoteImages(doc: DocNode, noteId: string | number): Promise<void> {
  const owner = bindings;
  const note = String(noteId);
  if (owner.noteId !== null && owner.noteId !== note) return;
  const work: Promise<void>[] = [];
  for (const handle of unboundHandles(doc)) {
    if (bindings !== owner) break;
    let upload = owner.uploads.get(handle);
    if (!upload) {
      upload = externalizeOne(handle, note, owner).finally(() => owner.uploads.delete(handle));
      owner.uploads.set(handle, upload);
    }
    work.push(upload);
  }
  await Promise.all(work);
}
