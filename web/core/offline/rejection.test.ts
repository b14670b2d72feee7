import { AxiosError, AxiosHeaders } from 'axios';
import { describe, expect, it } from 'vitest';
import { isCallerRefused, isDefinitiveRejection } from './rejection';

const failure = (status: number, data: unknown = {}): AxiosError =>
  new AxiosError('failed', 'ERR', undefined, undefined, { status, statusText: '', data, headers: {}, config: { headers: new AxiosHeaders() } });

describe('definitive rejections roll back, everything else waits in the queue', () => {
  it.each([
    [400, true], [403, true], [404, true], [409, true], [413, true], [499, true],
    [408, false], [429, false], [500, false], [502, false], [503, false], [399, false],
  ])('status %i → definitive %s', (status, expected) => expect(isDefinitiveRejection(failure(status))).toBe(expected));

  it('no answer at all is never definitive', () => {
    expect(isDefinitiveRejection(new AxiosError('Network Error', AxiosError.ERR_NETWORK))).toBe(false);
    expect(isDefinitiveRejection(new Error('boom'))).toBe(false);
  });

  it.each([
    ['a foreign page', failure(403, { error: 'ORIGIN_NOT_ALLOWED' }), true],
    ['an unknown host name', failure(403, { error: 'HOST_NOT_ALLOWED' }), true],
    ['another 403', failure(403, { error: 'FORBIDDEN' }), false],
    ['the code with another status', failure(400, { error: 'HOST_NOT_ALLOWED' }), false],
  ])('%s: the caller is turned away, the request is not judged', (_name, error, callerRefused) => {
    expect(isCallerRefused(error)).toBe(callerRefused);
    expect(isDefinitiveRejection(error)).toBe(!callerRefused);
  });
});
