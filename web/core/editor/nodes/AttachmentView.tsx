// The attachment card of the note: icon by type, name and one status line (uploading, waiting to be
// uploaded, downloading, size). A pending card uploads its file from the local cache; a click
// previews or saves it.

import { type NodeViewProps, NodeViewWrapper } from '@tiptap/react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { confirmAction } from '../../ui/confirm';
import { attachmentExistsOnServer, attachmentIdOf, fetchAttachmentBlob, saveBlob, uploadPendingAttachment } from './attachment-transfer';
import { formatFileSize } from './format';
import { attachmentStore } from './media';

export type AttachmentKind = 'audio' | 'video' | 'archive' | 'document' | 'file';

export function attachmentKind(name: string, mime: string): AttachmentKind {
  const type = mime.toLowerCase();
  if (type.startsWith('audio/')) return 'audio';
  if (type.startsWith('video/')) return 'video';
  if (/\b(zip|rar|7z|tar|gz)\b/i.test(name) || /zip|tar|compress/.test(type)) return 'archive';
  if (/text|pdf|word|document/.test(type)) return 'document';
  return 'file';
}

const ICONS: Record<AttachmentKind, string> = { audio: '🎵', video: '🎬', archive: '🗜️', document: '📄', file: '📎' };

export function isPreviewable(mime: string): boolean {
  const type = mime.toLowerCase();
  return type.startsWith('image/') || type === 'application/pdf' || type.startsWith('audio/') || type.startsWith('video/') || type.startsWith('text/');
}

interface Preview {
  url: string;
  mime: string;
}

function PreviewOverlay({ name, preview, onClose, onDownload }: { name: string; preview: Preview; onClose: () => void; onDownload: () => void }) {
  const { t } = useTranslation();
  useEffect(() => {
    const onKey = (event: KeyboardEvent): void => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  const type = preview.mime.toLowerCase();
  let content;
  if (type.startsWith('image/')) content = <img src={preview.url} alt={name} style={{ maxWidth: '90vw', maxHeight: '80vh', objectFit: 'contain' }} />;
  else if (type.startsWith('audio/')) content = <audio src={preview.url} controls />;
  else if (type.startsWith('video/')) content = <video src={preview.url} controls style={{ maxWidth: '90vw', maxHeight: '80vh' }} />;
  else content = <iframe title={name} src={preview.url} sandbox="" style={{ width: '80vw', height: '80vh', border: 0, background: '#fff' }} />;
  return createPortal(
    <div
      data-testid="attachment-preview"
      onClick={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
      style={{ position: 'fixed', inset: 0, zIndex: 1000, background: 'rgba(0,0,0,0.75)', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 12 }}
    >
      <div style={{ display: 'flex', gap: 12, alignItems: 'center', color: '#fff' }}>
        <span>{name}</span>
        <button type="button" onClick={onDownload}>{t('editor.download')}</button>
        <button type="button" onClick={onClose}>{`${t('app.close')} (Esc)`}</button>
      </div>
      {content}
    </div>,
    document.body,
  );
}

export function AttachmentView({ node, editor, updateAttributes, deleteNode }: NodeViewProps) {
  const { t } = useTranslation();
  const src = String(node.attrs.src ?? '');
  const name = String(node.attrs.name ?? 'file');
  const mime = String(node.attrs.mime ?? 'application/octet-stream');
  const size = Number(node.attrs.size ?? 0);
  const pending = node.attrs.pending === true;
  const autoUpload = node.attrs.autoUpload === true;
  const id = attachmentIdOf(src);
  const editable = editor.isEditable;

  const [uploading, setUploading] = useState<number | null>(null);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [downloading, setDownloading] = useState<number | null>(null);
  const [downloadFailed, setDownloadFailed] = useState(false);
  const [preview, setPreview] = useState<Preview | null>(null);
  const [hover, setHover] = useState(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const markUploaded = useCallback(() => {
    if (live.current && !editor.isDestroyed) updateAttributes({ pending: false, autoUpload: false });
  }, [editor, updateAttributes]);

  const startUpload = useCallback(
    async (mode: 'auto' | 'manual') => {
      if (!id) return;
      setUploadError(null);
      setUploading(0);
      const outcome = await uploadPendingAttachment({ id, name, mime, mode, onProgress: (p) => live.current && setUploading(p) });
      if (!live.current) return;
      setUploading(null);
      if (outcome.kind === 'uploaded') markUploaded();
      else if (outcome.kind === 'error') setUploadError(outcome.message);
    },
    [id, name, mime, markUploaded],
  );

  // A pending card: uploaded meanwhile (another window, the drain)? Else upload it when it may.
  useEffect(() => {
    if (!editable || !pending || !id) return;
    let active = true;
    void (async () => {
      if (await attachmentExistsOnServer(id)) {
        if (!active) return;
        await attachmentStore().clearPendingAttachment(id).catch(() => undefined);
        markUploaded();
        return;
      }
      if (active && autoUpload) await startUpload('auto');
    })();
    return () => {
      active = false;
    };
    // Only when the card appears or its attachment changes.
  }, [id, editable]);

  const getBlob = async (): Promise<Blob> => {
    setDownloading(0);
    setDownloadFailed(false);
    try {
      return await fetchAttachmentBlob(src, mime, (p) => live.current && setDownloading(p));
    } catch (error) {
      if (live.current) {
        setDownloadFailed(true);
        setTimeout(() => live.current && setDownloadFailed(false), 2500);
      }
      throw error;
    } finally {
      if (live.current) setDownloading(null);
    }
  };

  const download = async (): Promise<void> => {
    const blob = await getBlob().catch(() => null);
    if (blob) saveBlob(blob, name);
  };

  const open = async (): Promise<void> => {
    if (!isPreviewable(mime)) {
      await download();
      return;
    }
    const blob = await getBlob().catch(() => null);
    if (blob && live.current) setPreview({ url: URL.createObjectURL(blob), mime: blob.type || mime });
  };

  const closePreview = useCallback(() => {
    setPreview((shown) => {
      if (shown) URL.revokeObjectURL(shown.url);
      return null;
    });
  }, []);

  const remove = async (): Promise<void> => {
    if (await confirmAction(t('editor.deleteAttachmentConfirm', { name }))) deleteNode();
  };

  const sizeText = formatFileSize(size);
  let status;
  let progress: number | null = null;
  if (pending && uploading !== null) {
    status = `${t('editor.uploading')} ${uploading > 0 ? `${uploading}%` : '…'}`;
    progress = uploading;
  } else if (pending) {
    status = `⏳ ${autoUpload ? t('editor.uploadNotUploaded', { size: sizeText }) : t('editor.pendingLanUpload', { size: sizeText })}`;
  } else if (downloading !== null) {
    status = `${t('editor.downloading')} ${downloading}%`;
    progress = downloading;
  } else if (downloadFailed) {
    status = t('editor.downloadFailed');
  } else {
    status = `${sizeText} · ${isPreviewable(mime) ? t('editor.clickToPreview') : t('editor.clickToDownload')}`;
  }
  const kind = attachmentKind(name, mime);

  return (
    <NodeViewWrapper
      className="tavrin-attachment"
      data-attachment-state={pending ? (uploading !== null ? 'uploading' : 'pending') : 'idle'}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      style={{ position: 'relative', margin: '8px 0', maxWidth: 420 }}
    >
      <div
        contentEditable={false}
        data-testid="attachment-card"
        onClick={() => void open()}
        style={{
          display: 'flex', alignItems: 'center', gap: 10, padding: '10px 12px', borderRadius: 10, border: '1px solid var(--border-strong)', cursor: 'pointer',
          background: progress !== null && progress > 0 ? `linear-gradient(90deg, color-mix(in srgb, var(--accent) 15%, transparent) ${progress}%, var(--surface) ${progress}%)` : 'var(--surface)',
        }}
      >
        <span aria-hidden data-kind={kind} style={{ fontSize: 22, width: 36, height: 36, display: 'flex', alignItems: 'center', justifyContent: 'center', borderRadius: 8, background: 'var(--surface-sunk)' }}>
          {ICONS[kind]}
        </span>
        <span style={{ minWidth: 0, flex: 1 }}>
          <span style={{ display: 'block', fontWeight: 500, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{name}</span>
          <span data-testid="attachment-status" style={{ display: 'block', fontSize: 12, color: 'var(--text-muted)' }}>{status}</span>
          {progress !== null ? (
            <span aria-hidden style={{ display: 'block', height: 3, marginTop: 4, background: 'var(--surface-sunk)', borderRadius: 2, overflow: 'hidden' }}>
              <span style={{ display: 'block', height: '100%', width: progress > 0 ? `${progress}%` : '30%', background: 'var(--accent)' }} />
            </span>
          ) : null}
          {pending && uploading === null && editable ? (
            <button
              type="button"
              data-testid="attachment-retry"
              onClick={(event) => {
                event.stopPropagation();
                void startUpload('manual');
              }}
              style={{ marginTop: 4, fontSize: 12 }}
            >
              {autoUpload ? t('editor.uploadRetry') : t('editor.uploadViaTunnel')}
            </button>
          ) : null}
          {uploadError ? <span data-testid="attachment-error" style={{ display: 'block', fontSize: 12, color: '#EF4444' }}>{uploadError}</span> : null}
        </span>
        {isPreviewable(mime) && !pending ? (
          <button
            type="button"
            title={t('editor.download')}
            onClick={(event) => {
              event.stopPropagation();
              void download();
            }}
            style={{ border: 0, background: 'transparent', cursor: 'pointer', fontSize: 16 }}
          >
            ⬇
          </button>
        ) : null}
      </div>
      {editable && hover ? (
        <button
          type="button"
          contentEditable={false}
          aria-label={t('app.delete')}
          title={t('app.delete')}
          onClick={(event) => {
            event.stopPropagation();
            void remove();
          }}
          style={{ position: 'absolute', top: -8, right: -8, width: 20, height: 20, borderRadius: '50%', border: 0, background: '#EF4444', color: '#fff', cursor: 'pointer', lineHeight: '20px', padding: 0 }}
        >
          ×
        </button>
      ) : null}
      {preview ? <PreviewOverlay name={name} preview={preview} onClose={closePreview} onDownload={() => void download()} /> : null}
    </NodeViewWrapper>
  );
}
