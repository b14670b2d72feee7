// A small queue that keeps image decoding from flooding the page: two loads at a time for all
// images of the page, lower priority first, pumped once per animation frame.

export interface ImageLoadRequest {
  src: string;
  onLoad: () => void;
  onError: (error?: unknown) => void;
  /** Lower loads first; 1 when not given. */
  priority?: number;
}

export const IMAGE_LOAD_SLOTS = 2;
/** A load gives up its slot after this long by reporting success; the image goes on loading. */
export const IMAGE_SLOT_MS = 6000;

interface Entry extends ImageLoadRequest {
  priority: number;
  seq: number;
}

const queue: Entry[] = [];
let running = 0;
let seq = 0;
let pumpScheduled = false;

/** How a source is loaded; replaceable in tests (jsdom loads no images). */
export type ImageLoader = (src: string) => Promise<void>;

const browserLoader: ImageLoader = (src) =>
  new Promise<void>((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      // Decoding may fail on odd images; they still count as loaded.
      const decoding = typeof img.decode === 'function' ? img.decode() : Promise.resolve();
      decoding.then(() => resolve(), () => resolve());
    };
    img.onerror = (event) => reject(event instanceof Event ? new Error('image failed to load') : event);
    img.src = src;
  });

let loader: ImageLoader = browserLoader;

export function setImageLoader(next: ImageLoader | null): void {
  loader = next ?? browserLoader;
}

function safely(callback: () => void): void {
  try {
    callback();
  } catch (error) {
    console.error('[image-loader] callback error', error);
  }
}

function schedulePump(): void {
  if (pumpScheduled) return;
  pumpScheduled = true;
  const run = (): void => {
    pumpScheduled = false;
    pump();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(run);
  else setTimeout(run, 16);
}

function start(entry: Entry): void {
  running += 1;
  let done = false;
  const finish = (ok: boolean, error?: unknown): void => {
    if (done) return;
    done = true;
    clearTimeout(slotTimer);
    running -= 1;
    safely(() => (ok ? entry.onLoad() : entry.onError(error)));
    schedulePump();
  };
  const slotTimer = setTimeout(() => finish(true), IMAGE_SLOT_MS);
  let loading: Promise<void>;
  try {
    loading = loader(entry.src);
  } catch (error) {
    loading = Promise.reject(error);
  }
  loading.then(
    () => finish(true),
    (error: unknown) => finish(false, error),
  );
}

function pump(): void {
  while (running < IMAGE_LOAD_SLOTS && queue.length) {
    queue.sort((a, b) => a.priority - b.priority || a.seq - b.seq);
    start(queue.shift() as Entry);
  }
}

function allowedSource(src: string): boolean {
  return src.startsWith('data:') || src.startsWith('http') || src.startsWith('blob:');
}

/** Queues one image load. Returns a function that withdraws it while it still waits. */
export function imageLoadQueue(request: ImageLoadRequest): () => void {
  const src = String(request.src ?? '');
  if (!allowedSource(src)) {
    console.warn('[image-loader] 拒绝加载非法 src:', src.slice(0, 50));
    safely(() => request.onError(new Error('refused image source')));
    return () => undefined;
  }
  seq += 1;
  const entry: Entry = { ...request, src, priority: request.priority ?? 1, seq };
  queue.push(entry);
  schedulePump();
  return () => {
    const at = queue.indexOf(entry);
    if (at >= 0) queue.splice(at, 1);
  };
}

/** Loads in flight and waiting (tests and diagnostics). */
export function imageLoadQueueState(): { running: number; waiting: number } {
  return { running, waiting: queue.length };
}
