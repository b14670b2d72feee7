/// <reference types="vite/client" />
// Pictures are shrunk before they go into a note: at most 1920 px on the longer side, JPEG at
// quality 0.85 (small PNGs stay PNG so that screenshots keep sharp edges). GIFs (animation), SVGs
// (not pixels) and files under 100 KB are left as they are.

export const IMAGE_COMPRESS_KEY = 'tavrin_image_compress';
export const IMAGE_MAX_SIDE = 1920;
export const IMAGE_JPEG_QUALITY = 0.85;
/** Files smaller than this are not worth shrinking. */
export const IMAGE_COMPRESS_MIN_BYTES = 102_400;
/** PNGs smaller than this stay PNG. */
export const PNG_KEEP_BELOW_BYTES = 200_000;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

/** On unless switched off ("1" or "true" is on; absent is on; anything else is off). */
export function isImageCompressionEnabled(): boolean {
  const value = storage()?.getItem(IMAGE_COMPRESS_KEY) ?? null;
  return value === null || value === '1' || value === 'true';
}

export function setImageCompressionEnabled(on: boolean): void {
  try {
    storage()?.setItem(IMAGE_COMPRESS_KEY, on ? '1' : '0');
  } catch {
    // Storage full or refused: the setting stays as it was.
  }
}

/** The type a shrunk picture is written as. */
export function compressedOutputType(file: Blob): 'image/png' | 'image/jpeg' {
  return file.type === 'image/png' && file.size < PNG_KEEP_BELOW_BYTES ? 'image/png' : 'image/jpeg';
}

/** Width and height scaled so that the longer side is at most 1920 px (the other rounded). */
export function fitWithin(width: number, height: number, maxSide: number = IMAGE_MAX_SIDE): { width: number; height: number } {
  const longer = Math.max(width, height);
  if (longer <= maxSide) return { width, height };
  const scale = maxSide / longer;
  return width >= height ? { width: maxSide, height: Math.max(1, Math.round(height * scale)) } : { width: Math.max(1, Math.round(width * scale)), height: maxSide };
}

function keepsOriginal(file: Blob): boolean {
  return file.type === 'image/gif' || file.type === 'image/svg+xml' || !isImageCompressionEnabled() || file.size < IMAGE_COMPRESS_MIN_BYTES;
}

function renamed(file: Blob, type: string): string | undefined {
  const name = (file as File).name;
  if (typeof name !== 'string' || name === '') return undefined;
  const extension = type === 'image/png' ? 'png' : 'jpg';
  return /\.[^./]+$/.test(name) ? name.replace(/\.[^./]+$/, `.${extension}`) : `${name}.${extension}`;
}

function asFile(blob: Blob, original: Blob, type: string): Blob {
  const name = renamed(original, type);
  if (name !== undefined && typeof File === 'function') return new File([blob], name, { type, lastModified: Date.now() });
  return blob;
}

interface OffscreenCanvasLike {
  getContext(kind: '2d'): { drawImage(image: unknown, x: number, y: number, w: number, h: number): void } | null;
  convertToBlob(options: { type: string; quality?: number }): Promise<Blob>;
}

type OffscreenCanvasConstructor = new (width: number, height: number) => OffscreenCanvasLike;

async function compressOffscreen(file: Blob): Promise<Blob> {
  const Canvas = (globalThis as { OffscreenCanvas?: OffscreenCanvasConstructor }).OffscreenCanvas!;
  const bitmap = await createImageBitmap(file);
  try {
    const size = fitWithin(bitmap.width, bitmap.height);
    const canvas = new Canvas(size.width, size.height);
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2d context');
    context.drawImage(bitmap, 0, 0, size.width, size.height);
    const type = compressedOutputType(file);
    const blob = await canvas.convertToBlob(type === 'image/jpeg' ? { type, quality: IMAGE_JPEG_QUALITY } : { type });
    return asFile(blob, file, type);
  } finally {
    bitmap.close?.();
  }
}

/** The picture as it goes into a note; the original whenever shrinking is off or fails. */
export async function compressImageForUpload(file: Blob): Promise<Blob> {
  if (keepsOriginal(file)) return file;
  if (typeof createImageBitmap === 'function' && typeof (globalThis as { OffscreenCanvas?: unknown }).OffscreenCanvas === 'function') {
    try {
      return await compressOffscreen(file);
    } catch (error) {
      console.warn('OffscreenCanvas compress failed, falling back', error);
    }
  }
  try {
    const [{ default: imageCompression }, { default: libURL }] = await Promise.all([
      import('browser-image-compression'),
      // The worker loads the library from the app's own copy, never from elsewhere.
      import('browser-image-compression/dist/browser-image-compression.js?url'),
    ]);
    const type = compressedOutputType(file);
    const input = file instanceof File ? file : new File([file], 'image', { type: file.type });
    const output = await imageCompression(input, {
      maxSizeMB: 1.5,
      maxWidthOrHeight: IMAGE_MAX_SIDE,
      useWebWorker: true,
      initialQuality: IMAGE_JPEG_QUALITY,
      fileType: type,
      libURL: new URL(libURL, window.location.href).href,
    });
    return asFile(output, file, type);
  } catch (error) {
    console.warn('Image compression failed, using original:', error);
    return file;
  }
}

/** A blob as a "data:" URL. */
export function fileToDataUrl(blob: Blob): Promise<string> {
  if (typeof FileReader === 'undefined') {
    return blob.arrayBuffer().then((buffer) => {
      const bytes = new Uint8Array(buffer);
      let binary = '';
      for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return `data:${blob.type || 'application/octet-stream'};base64,${btoa(binary)}`;
    });
  }
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('the file could not be read'));
    reader.readAsDataURL(blob);
  });
}
