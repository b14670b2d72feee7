import { AxiosError, AxiosHeaders } from 'axios';
import { describe, expect, it } from 'vitest';
import { autosaveErrorMessage, collapseMessage, exitSaveErrorMessage } from './save-errors';

function http(status: number, body?: unknown): AxiosError {
  const config = { headers: new AxiosHeaders() };
  return new AxiosError(`Request failed with status code ${status}`, 'ERR_BAD_RESPONSE', config, undefined, { status, statusText: '', headers: {}, config, data: body });
}

describe('autosaveErrorMessage', () => {
  it.each([
    ['413', http(413), '笔记太大,服务端拒收(已本地暂存)'],
    ['401', http(401, { message: 'expired' }), '登录过期,请重新登录(内容已本地暂存)'],
    ['time-out code', new AxiosError('timeout of 60000ms exceeded', AxiosError.ECONNABORTED), '网络超时,内容已本地暂存(点击重试)'],
    ['time-out message', new Error('socket Timeout'), '网络超时,内容已本地暂存(点击重试)'],
    ['server message', http(500, { message: ' disk full ' }), 'disk full(内容已本地暂存)'],
    ['blank server message', http(500, { message: '  ' }), 'Request failed with status code 500(已本地暂存,将自动重试)'],
    ['network error', new AxiosError('Network Error', AxiosError.ERR_NETWORK), 'Network Error(已本地暂存,将自动重试)'],
    ['nothing known', null, '保存失败(已本地暂存,将自动重试)'],
  ])('%s', (_label, error, text) => {
    expect(autosaveErrorMessage(error)).toBe(text);
  });
});

describe('exitSaveErrorMessage', () => {
  it.each([
    ['413', http(413), '笔记太大,服务端拒收(已本地暂存)'],
    ['401', http(401), '登录过期,请重新登录(内容已本地暂存)'],
    ['time-out', new AxiosError('timeout of 1ms exceeded', AxiosError.ECONNABORTED), 'timeout of 1ms exceeded(已本地暂存,将自动重试)'],
    ['offline, nothing sent', null, '保存失败(已本地暂存,将自动重试)'],
  ])('%s', (_label, error, text) => {
    expect(exitSaveErrorMessage(error)).toBe(text);
  });
});

it('the collapse message shows both sizes', () => {
  expect(collapseMessage(10_240, 100)).toBe('保存被阻止: 内容异常清空(10 KB → 100 B)');
});
