// Argument and answer types of the shell's native commands. Binary answers arrive as an
// ArrayBuffer from the desktop bridge; callers that must also accept other byte forms
// convert them themselves.

export type MenuLabelKey =
  | 'appAbout' | 'appServices' | 'appHide' | 'appHideOthers' | 'appShowAll' | 'appQuit'
  | 'fileTitle' | 'fileNewNote' | 'fileNewTodo' | 'fileCloseWindow'
  | 'editTitle' | 'editUndo' | 'editRedo' | 'editCut' | 'editCopy' | 'editPaste' | 'editSelectAll'
  | 'viewTitle' | 'viewFocus' | 'viewNote' | 'viewMail' | 'viewTask' | 'viewAttach'
  | 'viewCalendar' | 'viewSettings'
  | 'windowTitle' | 'windowMinimize' | 'windowMaximize'
  | 'helpTitle' | 'helpAbout';

export type MenuLabels = Record<MenuLabelKey, string>;

export interface LanServer {
  addr: string;
  port: number;
  server_id: string;
}

export interface RecordingSessionEntry {
  sessionId: string;
  noteId: string | null;
  durationMs: number | null;
  startedAt: number | null;
}

export interface SystemAudioStopAnswer {
  path: string;
  first_sample_at_ms: number;
  bytes: number;
  callbacks: number;
  last_status: number;
  last_needed: number;
}

type NoArgs = undefined;

/** Command name -> [arguments, answer]. */
export interface DesktopCommands {
  app_data_dir: [NoArgs, string];
  get_server_port: [NoArgs, number];
  get_storage_mode: [NoArgs, string];
  set_storage_mode: [{ mode: string }, string];
  get_current_data_dir: [NoArgs, string];
  take_migrate_result: [NoArgs, 'success' | 'failed' | null];
  migrate_data_dir: [{ newDir: string; mode: string }, null];
  set_window_title: [{ title: string }, null];
  set_menu_language: [{ labels: MenuLabels | readonly string[] }, null];
  discover_lan_servers: [NoArgs, LanServer[]];
  read_clipboard_html: [NoArgs, string];
  read_local_image_file: [{ path: string }, string];
  recording_write_meta: [
    { sessionId: string; noteId: string; durationMs: number; startedAt: number },
    null,
  ];
  recording_write_chunk: [{ sessionId: string; seq: number; bytes: number[] }, null];
  recording_read_session: [{ sessionId: string }, ArrayBuffer];
  recording_list_sessions: [NoArgs, RecordingSessionEntry[]];
  recording_discard: [{ sessionId: string }, null];
  recording_set_live: [{ live: boolean }, null];
  recording_flush_done: [NoArgs, null];
  screen_audio_start: [{ sessionId: string }, null];
  screen_audio_stop: [NoArgs, SystemAudioStopAnswer | null];
  screen_audio_mix: [
    {
      sessionId: string;
      systemPath?: string | null;
      offsetMs: number;
      mutedRanges: Array<[number, number]> | null;
    },
    ArrayBuffer,
  ];
  screen_audio_permission: [NoArgs, 'granted' | 'denied'];
  screen_audio_request_permission: [NoArgs, boolean];
  audio_output_kind: [NoArgs, 'headset' | 'builtin' | 'unknown'];
}

export type DesktopCommand = keyof DesktopCommands;
export type CommandArgs<C extends DesktopCommand> = DesktopCommands[C][0];
export type CommandAnswer<C extends DesktopCommand> = DesktopCommands[C][1];
