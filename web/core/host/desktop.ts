import type { DesktopBridge, InvokeArgs } from './desktop-bridge';
import type { CommandAnswer, CommandArgs, DesktopCommand } from './desktop-commands';

/** The shell's bridge object, or undefined outside the desktop shell. */
export function desktopBridge(): DesktopBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TAVRIN_DESKTOP__;
}

/** True when the page runs inside the desktop shell (its bridge object exists). */
export function isDesktopShell(): boolean {
  return desktopBridge() !== undefined;
}

/** A native command failed; `message` is the shell's text, unchanged. */
export class DesktopCommandError extends Error {
  override readonly name = 'DesktopCommandError';
  constructor(
    readonly command: string,
    message: string,
  ) {
    super(message);
  }
}

/** The bridge is missing: the page is not running inside the desktop shell. */
export class DesktopUnavailableError extends Error {
  override readonly name = 'DesktopUnavailableError';
  constructor(readonly command: string) {
    super(`desktop shell not available (command ${command})`);
  }
}

function rejectionText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

/**
 * Runs a command by any name, e.g. to probe one that a shell may not have. Rejects with
 * DesktopUnavailableError outside the shell and DesktopCommandError when the shell refuses.
 */
export async function invokeUnchecked(cmd: string, args?: InvokeArgs): Promise<unknown> {
  const bridge = desktopBridge();
  if (!bridge) throw new DesktopUnavailableError(cmd);
  try {
    return await bridge.invoke(cmd, args);
  } catch (reason) {
    throw new DesktopCommandError(cmd, rejectionText(reason));
  }
}

/** Runs one of the shell's native commands with its declared argument and answer types. */
export function invoke<C extends DesktopCommand>(
  cmd: C,
  ...args: CommandArgs<C> extends undefined ? [] : [CommandArgs<C>]
): Promise<CommandAnswer<C>> {
  return invokeUnchecked(cmd, args[0] as InvokeArgs | undefined) as Promise<CommandAnswer<C>>;
}
