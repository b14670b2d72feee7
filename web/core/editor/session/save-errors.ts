// The texts a failed save shows. Each says the content was kept locally, because it was.

import { getErrorCode, getErrorData, getErrorStatus } from '../../api/errors';
import { formatByteSize } from '../header/format';

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object') {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return '';
}

function serverMessage(error: unknown): string {
  const data = getErrorData(error);
  if (data === null || typeof data !== 'object') return '';
  const message = (data as { message?: unknown }).message;
  return typeof message === 'string' ? message.trim() : '';
}

function isTimeout(error: unknown): boolean {
  const code = (error as { code?: unknown } | null)?.code;
  return code === 'ECONNABORTED' || getErrorCode(error) === 'ECONNABORTED' || errorMessage(error).toLowerCase().includes('timeout');
}

/** The status text of a failed autosave or manual save. */
export function autosaveErrorMessage(error: unknown): string {
  const status = getErrorStatus(error);
  if (status === 413) return '笔记太大,服务端拒收(已本地暂存)';
  if (status === 401) return '登录过期,请重新登录(内容已本地暂存)';
  if (isTimeout(error)) return '网络超时,内容已本地暂存(点击重试)';
  const fromServer = serverMessage(error);
  if (fromServer !== '') return `${fromServer}(内容已本地暂存)`;
  return `${errorMessage(error) || '保存失败'}(已本地暂存,将自动重试)`;
}

/** The status text of a failed save on leaving a note. */
export function exitSaveErrorMessage(error: unknown): string {
  const status = getErrorStatus(error);
  if (status === 413) return '笔记太大,服务端拒收(已本地暂存)';
  if (status === 401) return '登录过期,请重新登录(内容已本地暂存)';
  return `${errorMessage(error) || '保存失败'}(已本地暂存,将自动重试)`;
}

export const UNRESOLVED_IMAGE_MESSAGE = '图片数据未就绪,请稍后重试';

/** A save refused because a large note collapsed to almost nothing without an edit. */
export function collapseMessage(previousWeight: number, nextWeight: number): string {
  return `保存被阻止: 内容异常清空(${formatByteSize(previousWeight)} → ${formatByteSize(nextWeight)})`;
}

export function exitCollapseMessage(previousWeight: number, nextWeight: number): string {
  return `保存被阻止: 检测到内容异常清空(${formatByteSize(previousWeight)} → ${formatByteSize(nextWeight)})`;
}
