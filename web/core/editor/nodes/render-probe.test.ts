// @vitest-environment jsdom
// The editor's rendering diagnostics: flags stored for the next load, and the render report.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PERF_MODE_KEY, RENDER_SAMPLES, nearestRank, perfFlags, perfMode, readPerfFlags, recordKeystroke, recordRender, reloadPerfFlags, renderReport, resetRenderReport } from './render-probe';

afterEach(() => {
  localStorage.clear();
  reloadPerfFlags();
  resetRenderReport();
});

describe('perf mode flags', () => {
  it('are stored by the console switch and take effect on the next load only', () => {
    expect(perfMode.enable('imageStub', 'logRenderTiming')).toEqual({ noPreview: false, imageStub: true, logUpdateTiming: false, logRenderTiming: true });
    expect(perfFlags().imageStub).toBe(false);
    expect(perfMode.status().stored.imageStub).toBe(true);
    reloadPerfFlags();
    expect(perfFlags().imageStub).toBe(true);
    expect(perfMode.disable('imageStub')).toMatchObject({ imageStub: false, logRenderTiming: true });
    expect(perfMode.only('noPreview')).toEqual({ noPreview: true, imageStub: false, logUpdateTiming: false, logRenderTiming: false });
    expect(perfMode.set({ logUpdateTiming: true, bogus: true } as never)).toEqual({ noPreview: true, imageStub: false, logUpdateTiming: true, logRenderTiming: false });
    expect(JSON.parse(localStorage.getItem(PERF_MODE_KEY) as string)).toEqual({ noPreview: true, imageStub: false, logUpdateTiming: true, logRenderTiming: false });
  });

  it.each(['not json', '[1,2]', '{"imageStub":"yes"}', 'null'])('stored %j reads as all off', (raw) => {
    localStorage.setItem(PERF_MODE_KEY, raw);
    expect(readPerfFlags()).toEqual({ noPreview: false, imageStub: false, logUpdateTiming: false, logRenderTiming: false });
  });
});

describe('render report', () => {
  it('nearest-rank percentiles, maximum, total, slow renders and renders per keystroke', () => {
    for (const ms of [1, 2, 3, 4, 5, 6, 7, 8, 9, 40]) recordRender(ms);
    for (let i = 0; i < 5; i += 1) recordKeystroke();
    expect(renderReport()).toEqual({ renders: 10, keystrokes: 5, rendersPerKeystroke: 2, p50: 5, p95: 40, max: 40, total: 85, over16ms: 1 });
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined);
    perfMode.report();
    expect(info.mock.calls[0]?.[0]).toBe('[render-probe]');
    perfMode.resetReport();
    expect(renderReport().renders).toBe(0);
  });

  it('keeps only the last samples for the percentiles, but counts every render', () => {
    recordRender(1000);
    for (let i = 0; i < RENDER_SAMPLES; i += 1) recordRender(1);
    const report = renderReport();
    expect(report.renders).toBe(RENDER_SAMPLES + 1);
    expect(report.max).toBe(1);
    expect(report.over16ms).toBe(1);
  });

  it.each([
    [[], 50, 0],
    [[7], 95, 7],
    [[1, 2], 50, 1],
    [[1, 2, 3, 4], 95, 4],
  ] as const)('nearest rank of %j at %i is %i', (values, percent, want) => {
    expect(nearestRank(values, percent)).toBe(want);
  });
});
