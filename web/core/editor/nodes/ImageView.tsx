// How an image of the note is drawn in the editor: resolved from its handle (registry, attachment
// download, or a local file read by the desktop shell), loaded through the page's image loader,
// with its loading, failed and desktop-only states and a size toolbar in editable editors.

import { type NodeViewProps, NodeViewWrapper } from '@tiptap/react';
import { type CSSProperties, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { isImageSize, type ImageSize } from '../../schema/image';
import { imageLoadQueue } from './image-loader';
import { fileUrlToPath, localImagePath, pathToFileUrl, readLocalImage } from './local-images';
import { inlineImages } from './media';
import { perfFlags } from './render-probe';

/** Inline data longer than this is shown through an object URL instead of the data URL itself. */
export const LARGE_DATA_URL_CHARS = 50_000;

const WIDTHS: Record<Exclude<ImageSize, 'original'>, string> = { small: '25%', medium: '50%', large: '75%' };

const dataToBlobUrl = new Map<string, string>();
const blobUrlToData = new Map<string, string>();

function dataUrlToBlob(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',');
  const header = dataUrl.slice(5, comma);
  const mime = header.split(';')[0] || 'application/octet-stream';
  const body = dataUrl.slice(comma + 1);
  if (/;base64/i.test(header)) {
    const binary = atob(body);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return new Blob([bytes], { type: mime });
  }
  return new Blob([decodeURIComponent(body)], { type: mime });
}

/** A large data URL's object URL, made once per data URL for the life of the page. */
export function displayUrlFor(src: string): string {
  if (!src.startsWith('data:') || src.length <= LARGE_DATA_URL_CHARS || typeof URL.createObjectURL !== 'function') return src;
  const known = dataToBlobUrl.get(src);
  if (known) return known;
  try {
    const url = URL.createObjectURL(dataUrlToBlob(src));
    dataToBlobUrl.set(src, url);
    blobUrlToData.set(url, src);
    return url;
  } catch {
    return src;
  }
}

/** The data URL behind an object URL made by displayUrlFor. */
export function dataUrlForDisplayUrl(url: string): string | undefined {
  return blobUrlToData.get(url);
}

type ViewState =
  | { kind: 'resolving' }
  | { kind: 'loading'; src: string }
  | { kind: 'shown'; src: string }
  | { kind: 'failed'; reason: 'imageLoadFailed' | 'imageNotLoaded' }
  | { kind: 'pending-elsewhere' }
  | { kind: 'local-copy-lost' }
  | { kind: 'desktop-only'; path: string };

const box: CSSProperties = {
  position: 'relative',
  borderRadius: 8,
  maxWidth: '100%',
};

/** Below this width the size bar would not fit across the picture; it starts at its left edge and runs past it. */
const NARROW_IMAGE_PX = 320;

function Placeholder() {
  return (
    <div data-testid="image-placeholder" style={{ width: '100%', aspectRatio: '16 / 10', background: 'var(--surface-sunk)', borderRadius: 8, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 6 }}>
      {[0, 1, 2, 3].map((i) => (
        <span key={i} style={{ width: 8, height: 8, borderRadius: 2, background: '#3B82F6', opacity: 0.4 + i * 0.15 }} />
      ))}
    </div>
  );
}

function Notice({ icon, title, hint, hover, onClick }: { icon: string; title: string; hint?: string; hover?: string; onClick?: () => void }) {
  return (
    <div
      data-testid="image-notice"
      title={hover}
      onClick={onClick}
      style={{ padding: '18px 12px', border: '1px dashed var(--border-strong)', borderRadius: 8, textAlign: 'center', color: 'var(--text-muted)', cursor: onClick ? 'pointer' : 'default', fontSize: 13 }}
    >
      <div style={{ fontSize: 22 }}>{icon}</div>
      <div>{title}</div>
      {hint ? <div style={{ fontSize: 12, color: 'var(--text-subtle)' }}>{hint}</div> : null}
    </div>
  );
}

export function ImageView({ node, editor, selected, updateAttributes, deleteNode, getPos }: NodeViewProps) {
  const { t } = useTranslation();
  const src = String(node.attrs.src ?? '');
  const size: ImageSize = isImageSize(node.attrs.size) ? node.attrs.size : 'original';
  const loading = node.attrs.loading === true;
  const [state, setState] = useState<ViewState>({ kind: 'resolving' });
  const [attempt, setAttempt] = useState(0);
  const [hover, setHover] = useState(false);
  const [narrow, setNarrow] = useState(false);
  const wrapper = useRef<HTMLDivElement | null>(null);
  const toolbarShown = editor.isEditable && (hover || selected);
  useLayoutEffect(() => {
    const width = wrapper.current?.offsetWidth ?? 0;
    setNarrow(width > 0 && width < NARROW_IMAGE_PX);
  }, [toolbarShown, state.kind, size]);

  useEffect(() => {
    if (loading || perfFlags().imageStub) return undefined;
    let live = true;
    let withdraw: (() => void) | null = null;
    const show = (resolved: string): void => {
      const display = displayUrlFor(resolved);
      setState({ kind: 'loading', src: display });
      withdraw = imageLoadQueue({
        src: display,
        priority: 0,
        onLoad: () => live && setState({ kind: 'shown', src: display }),
        onError: () => live && setState({ kind: 'failed', reason: 'imageLoadFailed' }),
      });
    };
    const editable = editor.isEditable;
    /** Data read from a local file goes into the document (inline or behind a registry handle). */
    const adopt = (data: string): void => {
      const next = editable ? inlineImages().registerInlineImage(data) : src;
      if (next !== src) updateAttributes({ src: next });
      else show(data);
    };
    const resolve = async (): Promise<void> => {
      if (/^file:/i.test(src)) {
        // A local file the shell could not read before (or a note from another computer).
        const path = fileUrlToPath(src);
        setState({ kind: 'resolving' });
        const data = await readLocalImage(path);
        if (!live) return;
        if (data) adopt(data);
        else setState({ kind: 'desktop-only', path });
        return;
      }
      if (!src.startsWith('ref:')) {
        if (!src) setState({ kind: 'failed', reason: 'imageNotLoaded' });
        else show(src);
        return;
      }
      const images = inlineImages();
      const known = images.resolveInlineImage(src);
      if (known) {
        show(known);
        return;
      }
      const path = localImagePath(src);
      if (path !== undefined) {
        setState({ kind: 'resolving' });
        const data = await readLocalImage(path);
        if (!live) return;
        if (data) {
          images.bindInlineImageData(src, data);
          adopt(data);
        } else if (editable) {
          // An unreadable handle would hold every save back; the file's address is kept instead.
          updateAttributes({ src: pathToFileUrl(path) });
        } else setState({ kind: 'desktop-only', path });
        return;
      }
      setState({ kind: 'resolving' });
      const loaded = await images.loadInlineImage(src).catch(() => ({ base64: null, failure: 'transport' as const }));
      if (!live) return;
      if (loaded.base64) {
        show(loaded.base64);
        return;
      }
      if (!loaded.failure) {
        setState({ kind: 'failed', reason: 'imageNotLoaded' });
        return;
      }
      const why = await Promise.resolve(images.explainMissingImage(src, loaded.failure)).catch(() => 'unavailable' as const);
      if (!live) return;
      if (why === 'pending-elsewhere') setState({ kind: 'pending-elsewhere' });
      else if (why === 'pending-here') setState({ kind: 'local-copy-lost' });
      else setState({ kind: 'failed', reason: 'imageLoadFailed' });
    };
    void resolve();
    return () => {
      live = false;
      withdraw?.();
    };
  }, [src, loading, attempt]);

  const selectNode = useCallback(() => {
    const pos = typeof getPos === 'function' ? getPos() : undefined;
    if (typeof pos === 'number') editor.commands.setNodeSelection(pos);
  }, [editor, getPos]);

  const width = size === 'original' ? undefined : WIDTHS[size];
  const editable = editor.isEditable;
  const retry = (): void => setAttempt((n) => n + 1);

  let body;
  if (perfFlags().imageStub) {
    body = (
      <div data-testid="image-stub" style={{ padding: 8, border: '1px dashed var(--border-strong)', borderRadius: 8, fontSize: 12, color: 'var(--text-muted)' }}>
        {`[image ${src.length} chars, ${size}]`}
      </div>
    );
  } else if (loading) {
    body = (
      <div data-testid="image-processing" style={{ padding: 24, border: '2px dashed var(--border-strong)', borderRadius: 8, textAlign: 'center', color: 'var(--text-muted)' }}>
        <span className="tavrin-spinner" aria-hidden style={{ display: 'inline-block', width: 14, height: 14, border: '2px solid var(--border-strong)', borderTopColor: 'var(--accent)', borderRadius: '50%', marginRight: 8, verticalAlign: 'middle', animation: 'tavrin-spin 0.8s linear infinite' }} />
        {t('editor.processingImage')}
      </div>
    );
  } else if (state.kind === 'shown') {
    body = (
      <img
        src={state.src}
        alt={String(node.attrs.alt ?? '')}
        draggable={false}
        onClick={selectNode}
        style={{ display: 'block', borderRadius: 8, width: size === 'original' ? 'auto' : '100%', maxWidth: '100%', height: 'auto' }}
      />
    );
  } else if (state.kind === 'failed') {
    body = <Notice icon="⚠️" title={t(state.reason === 'imageNotLoaded' ? 'editor.imageNotLoaded' : 'editor.imageLoadFailed')} hint={t('app.retry')} onClick={retry} />;
  } else if (state.kind === 'pending-elsewhere') {
    body = <Notice icon="🕓" title={t('editor.imagePendingElsewhere')} hint={t('editor.imagePendingElsewhereHint')} />;
  } else if (state.kind === 'local-copy-lost') {
    body = <Notice icon="⚠️" title={t('editor.imageLocalCopyLost')} />;
  } else if (state.kind === 'desktop-only') {
    body = <Notice icon="🖼️" title={t('editor.localImageWebUnsupported')} hint={t('editor.localImageOpenDesktop')} hover={t('editor.localImageSourceHint', { path: state.path })} />;
  } else {
    body = <Placeholder />;
  }

  const sizes: [ImageSize, string][] = [
    ['small', 'editor.imgSizeSmall'],
    ['medium', 'editor.imgSizeMedium'],
    ['large', 'editor.imgSizeLarge'],
    ['original', 'editor.imgSizeOriginal'],
  ];

  return (
    <NodeViewWrapper
      className="tavrin-image"
      data-image-state={loading ? 'processing' : state.kind}
      style={{ ...box, width: width ?? (state.kind === 'shown' ? 'fit-content' : '100%'), margin: '8px 0' }}
      ref={wrapper}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
    >
      {body}
      {selected ? <div aria-hidden style={{ position: 'absolute', inset: 0, outline: '2px solid var(--accent)', outlineOffset: -2, borderRadius: 8, background: 'color-mix(in srgb, var(--accent) 15%, transparent)', pointerEvents: 'none' }} /> : null}
      {editable && (hover || selected) ? (
        <div
          contentEditable={false}
          data-testid="image-toolbar"
          style={{ position: 'absolute', zIndex: 2, ...(narrow ? { bottom: 8, left: 8 } : { bottom: 8, left: '50%', transform: 'translateX(-50%)' }), display: 'flex', gap: 2, padding: 4, borderRadius: 8, background: 'rgba(24,24,27,0.9)', color: '#fff', fontSize: 12, whiteSpace: 'nowrap' }}
        >
          {sizes.map(([value, key]) => (
            <button
              key={value}
              type="button"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                selectNode();
                updateAttributes({ size: value });
              }}
              style={{ background: size === value ? 'rgba(255,255,255,0.2)' : 'transparent', color: 'inherit', border: 0, borderRadius: 4, padding: '2px 6px', cursor: 'pointer' }}
            >
              {t(key)}
            </button>
          ))}
          <span aria-hidden style={{ width: 1, background: 'rgba(255,255,255,0.3)', margin: '0 4px' }} />
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => deleteNode()} style={{ background: 'transparent', color: '#F87171', border: 0, padding: '2px 6px', cursor: 'pointer' }}>
            {t('app.delete')}
          </button>
        </div>
      ) : null}
    </NodeViewWrapper>
  );
}
