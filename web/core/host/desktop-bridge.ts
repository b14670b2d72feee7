// The page API that the desktop shell injects into its own app-origin main frames as
// `window.__TAVRIN_DESKTOP__`. Absent in browsers, mobile shells and remote pages.

/** Arguments of a native command: one JSON object, keys as the command names them. */
export type InvokeArgs = Record<string, unknown>;

/** What an application-event listener receives. */
export interface DesktopEvent<T = unknown> {
  /** The event name as emitted. */
  event: string;
  /** The emitted payload (JSON value). */
  payload: T;
}

export type EventCallback<T = unknown> = (event: DesktopEvent<T>) => void;
export type Unlisten = () => void;

export interface DesktopEventApi {
  /** Listens until the returned function is called. */
  listen<T = unknown>(name: string, cb: EventCallback<T>): Promise<Unlisten>;
  /** Listens for the next delivery only. */
  once<T = unknown>(name: string, cb: EventCallback<T>): Promise<Unlisten>;
  /** Emits to every window (and the shell's own listeners). */
  emit(name: string, payload?: unknown): Promise<void>;
  /** Emits to the window with this label only. */
  emitTo(label: string, name: string, payload?: unknown): Promise<void>;
}

export interface WindowRef {
  label: string;
}

export interface CreateWindowOptions {
  label: string;
  /** App-relative path (e.g. "/#/popout/1") or an app-origin URL. */
  url: string;
  title?: string;
  width?: number;
  height?: number;
  resizable?: boolean;
  center?: boolean;
  alwaysOnTop?: boolean;
  /** Whether dropping files onto the window reaches the page. */
  fileDrop?: boolean;
}

export interface CloseRequestedEvent {
  /** Keeps the window open; without it the window is destroyed after the callback. */
  preventDefault(): void;
}

export interface DesktopWindowApi {
  current(): WindowRef;
  getAll(): Promise<WindowRef[]>;
  /** Resolves once the window exists; rejects with the shell's error text. */
  create(options: CreateWindowOptions): Promise<void>;
  focus(label: string): Promise<void>;
  /** Asks the window to close: close guards and close listeners run first. */
  close(label: string): Promise<void>;
  /** Closes at once, bypassing every close listener. */
  destroy(label: string): Promise<void>;
  setAlwaysOnTop(label: string, on: boolean): Promise<void>;
  setFullscreen(label: string, on: boolean): Promise<void>;
  isFullscreen(label: string): Promise<boolean>;
  /** Intercepts close requests of the current window. */
  onCloseRequested(cb: (event: CloseRequestedEvent) => void): Unlisten;
}

export type MessageKind = 'info' | 'warning' | 'error';

export interface MessageDialogOptions {
  title?: string;
  kind?: MessageKind;
}

export interface DialogFilter {
  name: string;
  /** Extensions without the dot, e.g. ["png", "jpg"]. */
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface DesktopDialogApi {
  message(text: string, options?: MessageDialogOptions): Promise<void>;
  ask(text: string, options?: MessageDialogOptions): Promise<boolean>;
  confirm(text: string, options?: MessageDialogOptions): Promise<boolean>;
  /** Chosen path(s), or null when cancelled. */
  open(options?: OpenDialogOptions): Promise<string | string[] | null>;
  /** Chosen path, or null when cancelled. */
  save(options?: SaveDialogOptions): Promise<string | null>;
}

export interface DesktopShellApi {
  /** Opens an outside address (http, https, mailto, tel) with the system's handler. */
  open(url: string): Promise<void>;
}

export type NotificationPermission = 'granted' | 'denied' | 'default';

export interface DesktopNotificationApi {
  isPermissionGranted(): Promise<boolean>;
  requestPermission(): Promise<NotificationPermission>;
  send(notification: { title: string; body?: string }): Promise<void>;
}

export interface DesktopAppApi {
  getName(): Promise<string>;
  getVersion(): Promise<string>;
  getIdentifier(): Promise<string>;
}

export interface DesktopBridge {
  /**
   * Runs a native command. Rejects with the shell's error text (a string), e.g.
   * "Command <name> not found"; raw-bytes answers resolve to an ArrayBuffer.
   */
  invoke(cmd: string, args?: InvokeArgs): Promise<unknown>;
  event: DesktopEventApi;
  window: DesktopWindowApi;
  dialog: DesktopDialogApi;
  shell: DesktopShellApi;
  notification: DesktopNotificationApi;
  app: DesktopAppApi;
}

declare global {
  interface Window {
    __TAVRIN_DESKTOP__?: DesktopBridge;
  }
}
