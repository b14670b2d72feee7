// The editing session of one rich-text note in one window: seeding the editor from stored content,
// autosave, manual save, the save on leaving the note and the last request when the page unloads.
// React-free: the editor component creates one per editor and forwards events to it.

import { createDocument, type Editor, type JSONContent } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { getBaseUrl } from '../../api/base-url';
import { getAccessToken } from '../../api/tokens';
import { parseNoteContent, serializeEditorContent } from '../../content/envelope';
import { isLocalId, isTempId } from '../../offline/ids';
import { getClientId, getDeviceId } from '../../platform/ids';
import type { RemoteNoteRefreshedDetail } from '../../stores/notes/notes-actions';
import { type RescueStorage, writeRescueCopy } from '../../rescue/rescue-copy';
import type { NotesStore } from '../../stores/notes/store';
import { createSaveInFlightCounter } from './counter';
import { contentWeight, HEAVY_WEIGHT, hasUnresolvedImageRef, isCollapse, shouldSkipExitSave } from './guards';
import { buildKeepAliveRequest, type KeepAliveRequest, sendKeepAlive } from './keepalive';
import { baseRevOf, cacheEditorContent, hasQueuedOps, persistUnsavedContent, serverNoteId } from './persist';
import { documentPreview } from './preview';
import { perfFlags } from '../nodes/render-probe';
import { adaptiveSaveTimeoutMs } from './save-body';
import { autosaveErrorMessage, collapseMessage, exitCollapseMessage, exitSaveErrorMessage, UNRESOLVED_IMAGE_MESSAGE } from './save-errors';
import { type ConflictHandler, saveNoteContent, type SaveEnv, type SaveOutcome, waitForNoteSave } from './save-request';
import { emitSaveStatus } from './save-status';
import { type InlineImageHooks, inlineImageHooks, type PresenceReporter, reportPresence } from './seams';
import { contentToDoc } from './seed-content';
import { createDebounced, createThrottled } from './timing';

export const AUTOSAVE_DELAY_MS = 5000;
export const PREVIEW_INTERVAL_MS = 1500;
export const SEED_SAVE_WAIT_MS = 4000;
export const PROVIDER_SYNC_WAIT_MS = 3000;
export const HEAVY_UPLOAD_DELAY_MS = 3000;
export const MANUAL_SAVE_DELAY_MS = 100;

/** The part of the co-editing provider seeding waits for. */
export interface SeedProvider {
  /** Whether the room's document has arrived since the provider last connected. */
  readonly synced?: boolean;
  on(event: 'sync', listener: (synced: boolean) => void): void;
  off(event: 'sync', listener: (synced: boolean) => void): void;
}

export type SnapshotResult =
  | { status: 'ok'; content: string; baseRev: number | undefined }
  | { status: 'unavailable' }
  | { status: 'refused'; reason: 'seed-not-loaded' | 'serialize-failed' | 'unresolved-ref' | 'collapsed' };

export interface InsertAttachmentDetail {
  url: string;
  filename: string;
  isImage: boolean;
}

export interface EditorSessionOptions {
  noteId: string;
  editor: Editor;
  store: NotesStore;
  /** Whether the shared document's fragment holds nothing yet. */
  sharedIsEmpty(): boolean;
  /**
   * Loads the stored document into the empty shared document of a co-edited note (the editor
   * follows it), so that windows seeding at the same time add it once. Throws when it cannot.
   */
  seedShared?(doc: JSONContent): void;
  readOnly?: boolean;
  /** Conflict handling of refused saves; the conflict module's by default. */
  handleConflict?: ConflictHandler;
  images?: InlineImageHooks;
  presence?: PresenceReporter;
  log?: Pick<Console, 'info' | 'warn'>;
  keepAlive?: (request: KeepAliveRequest) => void;
  apiBase?: () => string;
  accessToken?: () => string | null;
  /**
   * The server revision the shared document's words come from, as recorded in the room by every
   * window that saved them or loaded a server copy into it (co-edited notes only).
   */
  roomRevision?: { read(): number | undefined; record(rev: number): void };
  /** Where the unload writes its rescue copy (the page's local storage by default). */
  rescueStorage?: RescueStorage | null;
}

const delay = (ms: number): Promise<void> => new Promise((resolve) => setTimeout(resolve, ms));

function messageOf(error: unknown): string {
  return error instanceof Error && error.message !== '' ? error.message : '保存失败';
}

const isLoadedImage = (node: PmNode): boolean =>
  node.type.name === 'image' && typeof node.attrs.src === 'string' && node.attrs.src !== '' && !node.attrs.loading;

// Documents are immutable and a change keeps every untouched block as the same object: counts kept
// per block make a count after a key cost one block, not the whole note.
const loadedImagesOfBlock = new WeakMap<PmNode, number>();

/** Whether an image carries its data in the document (a data URL or an in-memory handle). */
export function holdsInlineImageData(doc: PmNode): boolean {
  let found = false;
  doc.descendants((node) => {
    if (found) return false;
    if (node.type.name === 'image' && typeof node.attrs.src === 'string' && /^(data:|ref:)/.test(node.attrs.src)) found = true;
    return !found && !node.isTextblock;
  });
  return found;
}

/** Image nodes that have a source and are not being processed. */
export function countLoadedImages(doc: PmNode): number {
  let count = 0;
  doc.forEach((block) => {
    let inBlock = loadedImagesOfBlock.get(block);
    if (inBlock === undefined) {
      inBlock = isLoadedImage(block) ? 1 : 0;
      block.descendants((node) => {
        if (isLoadedImage(node)) inBlock! += 1;
        return true;
      });
      loadedImagesOfBlock.set(block, inBlock);
    }
    count += inBlock;
  });
  return count;
}

export class EditorSession {
  readonly noteId: string;
  /** The note whose content is loaded into the editor; every save path checks it first. */
  seededNoteId: string | null = null;
  /** Content the server last confirmed (or the store content applied after a remote refresh). */
  lastSavedContent = '';
  /** The serialised content right after seeding. */
  seedContent = '';
  /** Weight of the last seeded, saved or edited content. */
  weight = 0;
  /** Changed in this window since seeding; never goes back to false. */
  hasEdited = false;
  unmounted = false;

  private readonly editor: Editor;
  private readonly store: NotesStore;
  private readonly options: EditorSessionOptions;
  private readonly images: InlineImageHooks;
  private readonly log: Pick<Console, 'info' | 'warn'>;
  private readonly counter = createSaveInFlightCounter();
  private readonly autosaveTimer = createDebounced(AUTOSAVE_DELAY_MS, () => void this.autosave());
  private readonly previewThrottle = createThrottled(PREVIEW_INTERVAL_MS, () => this.updatePreview());
  private heavyTimer: ReturnType<typeof setTimeout> | null = null;
  private seedGeneration = 0;
  private applyingRemote = false;
  /** Bound to a live co-editing room: the shared document, not the server copy, holds the text. */
  private coEdited = false;
  /** Save runs of this editor, one after another: a run sends with the revision the previous one got. */
  private chain: Promise<unknown> = Promise.resolve();
  private imageBaseline: number | null = null;
  /** The content the last unload kept and sent. */
  private unloadedContent: string | null = null;
  /** The serialised words known to be the server's copy at the store's base revision ('' when unknown). */
  private confirmedContent = '';
  /** The server revision the editor's words build on, as far as this window knows. */
  private wordsBase: number | undefined;
  private imageRun = { running: false, again: false };

  constructor(options: EditorSessionOptions) {
    this.options = options;
    this.noteId = options.noteId;
    this.editor = options.editor;
    this.store = options.store;
    this.images = options.images ?? inlineImageHooks();
    this.log = options.log ?? console;
    this.editor.on('update', this.onUpdate);
  }

  private get saveEnv(): SaveEnv {
    return this.options.handleConflict ? { store: this.store, handleConflict: this.options.handleConflict } : { store: this.store };
  }

  /** The revision the store holds for the note (the base of its next save). */
  private storeRevision(): number | undefined {
    return baseRevOf(this.store, serverNoteId(this.store, this.noteId));
  }

  /** Tells the room that its words are the server's copy at the store's revision. */
  private recordRoomRevision(): void {
    const rev = this.storeRevision();
    if (rev === undefined || !this.options.roomRevision) return;
    try {
      this.options.roomRevision.record(rev);
    } catch (error) {
      this.log.warn('[collab] could not record the revision in the shared document', error);
    }
  }

  private presence(state: 'viewing' | 'editing' | 'leave'): void {
    (this.options.presence ?? reportPresence)(this.noteId, state);
  }

  private get seeded(): boolean {
    return this.seededNoteId === this.noteId;
  }

  private get alive(): boolean {
    return !this.unmounted && !this.editor.isDestroyed;
  }

  private serialize(): string {
    return serializeEditorContent(this.editor);
  }

  // The editor's own schema: building one again from its (already flattened) extensions would
  // register every extension twice.
  private htmlToDoc = (html: string): JSONContent => createDocument(html, this.editor.schema).toJSON() as JSONContent;

  /** Loads a document without it counting as an edit or becoming a step undo could take back. */
  private replaceContent(doc: JSONContent): void {
    this.editor.chain().setMeta('addToHistory', false).setContent(doc, { emitUpdate: false }).run();
  }

  /** While an autosave timer waits or a save runs. */
  hasPendingSave(): boolean {
    return this.autosaveTimer.pending() || this.counter.any();
  }

  hasUnsavedEdits(): boolean {
    return this.hasEdited;
  }

  // ---- seeding -------------------------------------------------------------------------------

  /**
   * Loads the note into the editor; runs again on every change of provider or its status (so also
   * after each reconnect). A newer run supersedes an older one that is still waiting.
   */
  async seed(provider: SeedProvider | null, providerStatus: string): Promise<void> {
    const generation = ++this.seedGeneration;
    const current = (): boolean => generation === this.seedGeneration && this.alive;
    // While disconnected too: what is loaded into the document now reaches the room on reconnect.
    this.coEdited = provider !== null && providerStatus !== 'failed';
    this.images.bindNote(this.noteId);
    // Read the queue now: the unload handler must know synchronously whether edits wait there.
    void hasQueuedOps(this.store, serverNoteId(this.store, this.noteId)).catch(() => undefined);
    this.lastSavedContent = '';
    this.seedContent = '';
    this.seededNoteId = null;
    await waitForNoteSave(this.store, this.noteId, SEED_SAVE_WAIT_MS);
    if (!current()) return;
    // "Connected" comes before the room's document does: seeding an empty-looking document then
    // would add the stored note a second time next to the room's copy.
    if (provider && !(providerStatus === 'connected' && provider.synced === true)) await this.waitForSync(provider);
    if (!current()) return;
    this.load();
  }

  private waitForSync(provider: SeedProvider): Promise<void> {
    return new Promise((resolve) => {
      // A "not synced" event (the connection dropped) ends nothing: the next status runs seeding again.
      const done = (synced = true): void => {
        if (!synced) return;
        clearTimeout(timer);
        provider.off('sync', done);
        resolve();
      };
      const timer = setTimeout(done, PROVIDER_SYNC_WAIT_MS);
      provider.on('sync', done);
    });
  }

  /** The content to seed from: the open note's (it goes with the revision saves send), the list entry, the memory entry. */
  private contentSource(): string {
    const state = this.store.getState();
    const candidates = [
      state.currentNote?.id === this.noteId ? state.currentNote.content : undefined,
      state.notes.find((note) => note.id === this.noteId)?.content,
      this.store.context.memory.get(this.noteId)?.content,
    ];
    return candidates.find((content): content is string => typeof content === 'string' && content !== '') ?? '';
  }

  private load(): void {
    const source = this.contentSource();
    const loadsStore = this.options.sharedIsEmpty() && this.editor.isEmpty;
    if (loadsStore) {
      let doc: JSONContent | null = null;
      try {
        doc = contentToDoc(source, { htmlToDoc: this.htmlToDoc });
      } catch (error) {
        this.log.warn('[seed] could not read the stored content', error);
      }
      if (doc) {
        try {
          doc = this.images.registerDocument(doc, this.noteId);
        } catch (error) {
          this.log.warn('[ref-register] failed', error);
        }
        try {
          this.seedDocument(doc);
        } catch (error) {
          this.log.warn('[seed] the editor refused the stored document', error);
        }
      }
    } else {
      // The shared document already holds the note: only its images are bound to handles.
      try {
        const { json } = parseNoteContent(source);
        if (json) this.images.registerDocument(json as JSONContent, this.noteId);
      } catch (error) {
        this.log.warn('[ref-register] failed', error);
      }
    }
    this.seededNoteId = this.noteId;
    this.weight = contentWeight(source);
    try {
      this.seedContent = this.serialize();
    } catch {
      this.seedContent = '';
    }
    this.imageBaseline = countLoadedImages(this.editor.state.doc);
    // The room holds the stored copy when it was loaded from it, or already read the same.
    this.confirmedContent = this.seedContent !== '' && (loadsStore || this.seedContent === source) ? this.seedContent : '';
    this.wordsBase = this.storeRevision();
    if (this.coEdited && this.confirmedContent !== '') this.recordRoomRevision();
    this.presence('viewing');
    if (this.weight >= HEAVY_WEIGHT) this.scheduleHeavyUpload();
  }

  private seedDocument(doc: JSONContent): void {
    if (this.options.seedShared) {
      try {
        this.options.seedShared(doc);
        return;
      } catch (error) {
        this.log.warn('[seed] could not seed the shared document, loading it into the editor', error);
      }
    }
    this.replaceContent(doc);
  }

  // ---- edits ---------------------------------------------------------------------------------

  private onUpdate = (): void => {
    if (this.applyingRemote || !this.seeded || this.unmounted) return;
    this.hasEdited = true;
    this.previewThrottle.call();
    emitSaveStatus('dirty');
    this.presence('editing');
    this.autosaveTimer.schedule();
    if (!this.options.readOnly) this.watchImageFloor();
  };

  private updatePreview(): void {
    if (this.editor.isDestroyed || perfFlags().noPreview) return;
    const { preview, word_count } = documentPreview(this.editor.state.doc, this.editor.schema);
    this.store.getState().updateNoteLocal(this.noteId, { preview, word_count, updated_at: Date.now() });
  }

  // ---- saving --------------------------------------------------------------------------------

  /** Runs `job` after the save runs before it, counted as running from now on. */
  private enqueue(job: () => Promise<void>): Promise<void> {
    this.counter.begin();
    const run = this.chain.then(job).finally(() => this.counter.end());
    this.chain = run.catch(() => undefined);
    return run;
  }

  /** One autosave run (the timer, or a manual save). */
  autosave(): Promise<void> {
    this.autosaveTimer.cancel();
    return this.enqueue(() => this.autosaveRun());
  }

  /** Saves now: the manual save button, the popout hand-over. */
  async manualSave(): Promise<void> {
    this.autosaveTimer.cancel();
    this.counter.begin();
    try {
      emitSaveStatus('saving');
      await delay(MANUAL_SAVE_DELAY_MS);
      await this.autosave();
    } finally {
      this.counter.end();
    }
  }

  private async autosaveRun(): Promise<void> {
    if (!this.seeded) {
      this.log.info('[auto-save] seed not loaded, skip');
      emitSaveStatus('idle');
      return;
    }
    try {
      await this.images.uploadInline(this.editor, this.noteId);
    } catch (error) {
      this.log.warn('[auto-save] inline image upload failed', error);
    }
    if (!this.alive || !this.seeded) {
      emitSaveStatus('idle');
      return;
    }
    let content: string;
    try {
      content = this.serialize();
    } catch (error) {
      emitSaveStatus('error', messageOf(error));
      return;
    }
    if (hasUnresolvedImageRef(content)) {
      emitSaveStatus('error', UNRESOLVED_IMAGE_MESSAGE);
      return;
    }
    const nextWeight = contentWeight(content);
    if (isCollapse({ hasEdited: this.hasEdited, previousWeight: this.weight, nextWeight })) {
      emitSaveStatus('error', collapseMessage(this.weight, nextWeight));
      return;
    }
    if (content === this.lastSavedContent) {
      emitSaveStatus('saved');
      return;
    }
    this.store.getState().updateNoteLocal(this.noteId, { content }, { markDirty: true });
    emitSaveStatus('saving');
    const outcome = await saveNoteContent(this.saveEnv, this.noteId, content, { timeoutMs: adaptiveSaveTimeoutMs(content.length) });
    this.applyOutcome(outcome, content, nextWeight, autosaveErrorMessage);
    if (!this.unmounted && outcome.kind !== 'queued') this.presence('viewing');
  }

  private applyOutcome(outcome: SaveOutcome, content: string, nextWeight: number, failureText: (error: unknown) => string, offlineIsSaved = true): void {
    switch (outcome.kind) {
      case 'saved':
      case 'false-conflict':
        this.weight = nextWeight;
        this.lastSavedContent = content;
        this.confirmedContent = content;
        this.wordsBase = this.storeRevision();
        if (this.coEdited) this.recordRoomRevision();
        emitSaveStatus('saved');
        break;
      case 'conflict':
        emitSaveStatus('conflict');
        break;
      case 'stale':
        break;
      case 'queued':
        if (outcome.offline && offlineIsSaved) emitSaveStatus('saved');
        else emitSaveStatus('error', failureText(outcome.error));
        break;
    }
  }

  // ---- heavy notes -----------------------------------------------------------------------------

  private scheduleHeavyUpload(): void {
    if (this.heavyTimer !== null) clearTimeout(this.heavyTimer);
    this.heavyTimer = setTimeout(() => {
      this.heavyTimer = null;
      void this.enqueue(() => this.heavyUploadRun());
    }, HEAVY_UPLOAD_DELAY_MS);
  }

  /** A heavy note's inline images go up early, so that its saves stay small. */
  private async heavyUploadRun(): Promise<void> {
    if (!this.alive || !this.seeded || this.lastSavedContent !== '') return;
    // A heavy note without inline image data has nothing to send: serialising it twice (a long
    // note's text, megabytes) only stalls the page.
    if (!holdsInlineImageData(this.editor.state.doc)) return;
    let before: string;
    try {
      before = this.serialize();
      await this.images.uploadInline(this.editor, this.noteId);
    } catch (error) {
      this.log.warn('[heavy-note] inline image upload failed', error);
      return;
    }
    if (!this.alive || !this.seeded || this.lastSavedContent !== '') return;
    let after: string;
    try {
      after = this.serialize();
    } catch {
      return;
    }
    if (after === before || hasUnresolvedImageRef(after)) return;
    const outcome = await saveNoteContent(this.saveEnv, this.noteId, after, { timeoutMs: adaptiveSaveTimeoutMs(after.length), onConflict: 'revalidate' });
    if (outcome.kind === 'saved' || outcome.kind === 'false-conflict') {
      this.lastSavedContent = after;
      this.weight = contentWeight(after);
    }
  }

  // ---- images landing in the document ----------------------------------------------------------

  /** When an image lands in the document, the content goes to the offline cache at once and uploads start. */
  private watchImageFloor(): void {
    const count = countLoadedImages(this.editor.state.doc);
    const baseline = this.imageBaseline;
    this.imageBaseline = count;
    if (baseline === null || count <= baseline) return;
    if (this.imageRun.running) {
      this.imageRun.again = true;
      return;
    }
    void this.imageFloorRun();
  }

  private async imageFloorRun(): Promise<void> {
    this.imageRun.running = true;
    try {
      do {
        this.imageRun.again = false;
        if (!this.alive) return;
        try {
          const content = this.serialize();
          if (!hasUnresolvedImageRef(content)) await cacheEditorContent(this.store, this.noteId, content);
        } catch (error) {
          this.log.warn('[image-floor] could not keep the content locally', error);
        }
        if (!this.alive) return;
        try {
          await this.images.uploadInline(this.editor, this.noteId);
        } catch (error) {
          this.log.warn('[image-floor] inline image upload failed', error);
        }
      } while (this.imageRun.again);
    } finally {
      this.imageRun.running = false;
    }
  }

  // ---- content from elsewhere ------------------------------------------------------------------

  /** The store reloaded the note (from the server or after a merge). */
  onRemoteRefreshed(detail: RemoteNoteRefreshedDetail): void {
    const state = this.store.getState();
    if (state.currentNoteId !== this.noteId || !this.seeded || !this.alive) return;
    detail.observed = true;
    if (this.hasPendingSave()) return;
    const content = state.currentNote?.id === this.noteId ? state.currentNote.content : undefined;
    if (typeof content !== 'string' || content === '') return;
    if (content === this.lastSavedContent) {
      detail.applied = true;
      return;
    }
    if (this.coEdited && !detail.authoritative) {
      let shown: string | null = null;
      try {
        shown = this.serialize();
      } catch {
        shown = null;
      }
      const rev = this.storeRevision();
      const roomRev = this.options.roomRevision?.read();
      if (shown === content || (rev !== undefined && roomRev !== undefined && rev <= roomRev)) {
        // The room's words already build on this revision (a window of the room saved it): the
        // editor keeps the room's text, which may hold edits newer than the server's copy.
        this.lastSavedContent = content;
        this.confirmedContent = content;
        this.wordsBase = rev;
        this.recordRoomRevision();
        detail.applied = true;
        return;
      }
      if (shown === null || shown !== this.confirmedContent) {
        // A revision written outside the room while the room holds words the server has not
        // seen: neither is loaded over the other. The open note (the store puts its record back)
        // and the memory entry keep the revision the room's words come from, and the words are
        // queued on it, so that they meet a conflict and the merge instead of replacing it.
        if (shown !== null && !hasUnresolvedImageRef(shown)) this.keepRoomWords(shown);
        return;
      }
      // Nothing unsaved in the room: the newer server copy is loaded into it, for every window.
    }
    try {
      const doc = contentToDoc(content, { htmlToDoc: this.htmlToDoc });
      if (!doc) return;
      let shown = doc;
      try {
        shown = this.images.registerDocument(doc, this.noteId);
      } catch (error) {
        this.log.warn('[ref-register] failed', error);
      }
      this.applyingRemote = true;
      this.replaceContent(shown);
    } catch {
      return;
    } finally {
      this.applyingRemote = false;
    }
    this.lastSavedContent = content;
    this.weight = contentWeight(content);
    try {
      this.confirmedContent = this.serialize();
    } catch {
      this.confirmedContent = '';
    }
    this.wordsBase = this.storeRevision();
    if (this.coEdited) this.recordRoomRevision();
    emitSaveStatus('idle');
    detail.applied = true;
  }

  /** Queues the room's words on the revision they build on (a foreign revision reached the store). */
  private keepRoomWords(content: string): void {
    const target = serverNoteId(this.store, this.noteId);
    const base = this.wordsBase;
    const memory = this.store.context.memory;
    const remembered = memory.get(target);
    if (remembered && base !== undefined) memory.set(target, { ...remembered, baseRev: base });
    const deviceId = this.store.context.deps.deviceId?.() ?? getDeviceId();
    void persistUnsavedContent(this.store, target, { content, baseRev: base, deviceId }).catch((error: unknown) => this.log.warn('[collab] could not keep the shared words locally', error));
  }

  /** Inserts an uploaded file at the cursor: an image, or a link named after the file. */
  insertAttachment({ url, filename, isImage }: InsertAttachmentDetail): boolean {
    if (!this.alive || !this.editor.isEditable || typeof url !== 'string' || url === '') return false;
    const name = typeof filename === 'string' && filename !== '' ? filename : url;
    const content: JSONContent[] = isImage
      ? [{ type: 'image', attrs: { src: url, alt: name } }, { type: 'paragraph' }]
      : [{ type: 'text', text: name, marks: [{ type: 'link', attrs: { href: url } }] }, { type: 'hardBreak' }];
    return this.editor.chain().focus().insertContent(content).run();
  }

  // ---- hand-over to other windows ------------------------------------------------------------

  /** The content for another window, or why it cannot be handed over safely. */
  snapshot(noteId: string): SnapshotResult {
    if (noteId !== this.noteId || !this.alive) return { status: 'unavailable' };
    if (!this.seeded) return { status: 'refused', reason: 'seed-not-loaded' };
    let content: string;
    try {
      content = this.serialize();
    } catch {
      return { status: 'refused', reason: 'serialize-failed' };
    }
    if (hasUnresolvedImageRef(content)) return { status: 'refused', reason: 'unresolved-ref' };
    if (isCollapse({ hasEdited: this.hasEdited, previousWeight: this.weight, nextWeight: contentWeight(content) })) return { status: 'refused', reason: 'collapsed' };
    return { status: 'ok', content, baseRev: baseRevOf(this.store, serverNoteId(this.store, this.noteId)) };
  }

  // ---- leaving ---------------------------------------------------------------------------------

  /**
   * The editor goes away (another note, or the view closes). Its content is read now, while the
   * editor still exists; the save itself runs after any save still on its way.
   */
  leave(): Promise<void> {
    if (this.unmounted) return Promise.resolve();
    this.unmounted = true;
    this.seedGeneration += 1;
    this.presence('leave');
    this.editor.off('update', this.onUpdate);
    this.autosaveTimer.cancel();
    this.previewThrottle.cancel();
    if (this.heavyTimer !== null) clearTimeout(this.heavyTimer);
    this.heavyTimer = null;
    if (!this.hasEdited || this.editor.isDestroyed) return Promise.resolve();
    this.updatePreview();
    if (!this.seeded) {
      this.log.info('[save-on-exit] seed not loaded, skip to prevent overwrite');
      return Promise.resolve();
    }
    let content: string;
    try {
      content = this.serialize();
    } catch {
      return Promise.resolve();
    }
    if (hasUnresolvedImageRef(content)) return Promise.resolve();
    const nextWeight = contentWeight(content);
    if (isCollapse({ hasEdited: this.hasEdited, previousWeight: this.weight, nextWeight })) {
      emitSaveStatus('error', exitCollapseMessage(this.weight, nextWeight));
      return Promise.resolve();
    }
    if (shouldSkipExitSave({ content, lastSavedContent: this.lastSavedContent, seedContent: this.seedContent, hasEdited: this.hasEdited })) return Promise.resolve();
    this.store.getState().updateNoteLocal(this.noteId, { content }, { markDirty: true });
    return this.enqueue(async () => {
      // A save that ran before this one may have confirmed the same content.
      if (content === this.lastSavedContent) return;
      const outcome = await saveNoteContent(this.saveEnv, this.noteId, content);
      this.applyOutcome(outcome, content, nextWeight, exitSaveErrorMessage, false);
    });
  }

  /**
   * The page is going away. An edited note whose content the server has not confirmed is kept as
   * a rescue copy in local storage (synchronously), in the offline cache and queue (started now,
   * sent by the next replay) and sent once more as a
   * keep-alive request naming its base revision, so it cannot overwrite a newer save made
   * elsewhere. A note that was only viewed sends nothing.
   */
  unload(): void {
    if (!this.seeded || !this.alive || !this.hasEdited) return;
    let content: string;
    try {
      content = this.serialize();
    } catch {
      return;
    }
    if (hasUnresolvedImageRef(content)) return;
    if (isCollapse({ hasEdited: this.hasEdited, previousWeight: this.weight, nextWeight: contentWeight(content) })) {
      this.log.warn('[beforeunload] content collapsed to near-empty without edit, refused');
      return;
    }
    if (this.lastSavedContent !== '' && content === this.lastSavedContent) return;
    // The window's closing and the page's unload may both come: the same words go once.
    if (content === this.unloadedContent) return;
    this.unloadedContent = content;
    const target = serverNoteId(this.store, this.noteId);
    const ctx = this.store.context;
    const waitingInQueue = ctx.queued?.has(target) ?? false;
    const deviceId = ctx.deps.deviceId?.() ?? getDeviceId();
    const baseRev = baseRevOf(this.store, target);
    // Written now, synchronously: the database write below may never finish when the page goes.
    if (!writeRescueCopy(target, { content, savedAt: Date.now(), ...(baseRev !== undefined ? { baseRev } : {}) }, this.options.rescueStorage)) {
      this.log.warn('[beforeunload] no rescue copy was written', target);
    }
    void persistUnsavedContent(this.store, target, { content, baseRev, deviceId }).catch((error: unknown) => this.log.warn('[beforeunload] could not keep the content locally', error));
    // Earlier edits still wait in the queue: the queue sends this one after them.
    if (waitingInQueue || isLocalId(target) || isTempId(target) || !ctx.isOnline()) return;
    const request = buildKeepAliveRequest({
      baseUrl: (this.options.apiBase ?? getBaseUrl)(),
      noteId: target,
      accessToken: (this.options.accessToken ?? getAccessToken)(),
      content,
      clientId: ctx.deps.clientId?.() ?? getClientId(),
      deviceId,
      baseRev,
    });
    (this.options.keepAlive ?? sendKeepAlive)(request);
  }
}
