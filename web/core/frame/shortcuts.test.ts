import { describe, expect, it } from 'vitest';
import { MODULES, stepModule } from './modules';
import { type KeyInput, desktopShortcut, isEditableTarget, shellShortcut } from './shortcuts';

const plain = { tagName: 'DIV', isContentEditable: false };
const input = { tagName: 'INPUT', isContentEditable: false };
const textarea = { tagName: 'TEXTAREA', isContentEditable: false };
const editable = { tagName: 'DIV', isContentEditable: true };

function key(init: Partial<KeyInput> & { key: string }): KeyInput {
  return { code: '', ctrlKey: false, metaKey: false, shiftKey: false, target: plain as unknown as EventTarget, ...init };
}

describe('stepModule', () => {
  it.each([
    ['note', 1, 'mail'],
    ['mail', 1, 'task'],
    ['attach', 1, 'note'],
    ['note', -1, 'attach'],
    ['task', -1, 'mail'],
    ['unknown', 1, 'mail'],
    ['note', 9, 'mail'],
  ])('%s %+d → %s', (from, delta, to) => {
    expect(stepModule(from, delta)).toBe(to);
  });

  it('follows the rail order', () => {
    expect(MODULES).toEqual(['note', 'mail', 'task', 'attach']);
  });
});

describe('desktop shortcuts', () => {
  it.each<[string, KeyInput, string, unknown]>([
    ['Ctrl+] on attach wraps to note', key({ key: ']', code: 'BracketRight', ctrlKey: true }), 'attach', { kind: 'module', module: 'note' }],
    ['Ctrl+[ on note wraps to attach', key({ key: '[', code: 'BracketLeft', ctrlKey: true }), 'note', { kind: 'module', module: 'attach' }],
    ['Cmd+] moves on', key({ key: ']', metaKey: true }), 'mail', { kind: 'module', module: 'task' }],
    ['Ctrl+Shift+] is not next module', key({ key: '}', code: 'BracketRight', ctrlKey: true, shiftKey: true }), 'note', null],
    ['Ctrl+Shift+2 by its physical digit (key "@")', key({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true }), 'note', { kind: 'module', module: 'mail' }],
    ['Ctrl+Shift+2 on an AZERTY layout (key "é")', key({ key: 'é', code: 'Digit2', ctrlKey: true, shiftKey: true }), 'note', { kind: 'module', module: 'mail' }],
    ['Cmd+Shift+4', key({ key: '$', code: 'Digit4', metaKey: true, shiftKey: true }), 'note', { kind: 'module', module: 'attach' }],
    ['Ctrl+Shift+5 belongs to the native menu', key({ key: '%', code: 'Digit5', ctrlKey: true, shiftKey: true }), 'note', null],
    ['Ctrl+Shift+2 in a text field', key({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true, target: input as unknown as EventTarget }), 'note', null],
    ['Ctrl+Shift+2 in a textarea', key({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true, target: textarea as unknown as EventTarget }), 'note', null],
    ['Ctrl+] in an editable element', key({ key: ']', ctrlKey: true, target: editable as unknown as EventTarget }), 'note', null],
    ['Shift+2 without Ctrl or Cmd', key({ key: '@', code: 'Digit2', shiftKey: true }), 'note', null],
    ['Ctrl+, opens settings', key({ key: ',', code: 'Comma', ctrlKey: true }), 'note', { kind: 'settings' }],
    ['Ctrl+Shift+, does not', key({ key: '<', code: 'Comma', ctrlKey: true, shiftKey: true }), 'note', null],
    ['Ctrl+2 without Shift', key({ key: '2', code: 'Digit2', ctrlKey: true }), 'note', null],
  ])('%s', (_name, event, current, expected) => {
    expect(desktopShortcut(event, current)).toEqual(expected);
  });
});

describe('frame shortcuts', () => {
  it.each<[string, KeyInput, boolean, string | null]>([
    ['Ctrl+K opens search', key({ key: 'k', ctrlKey: true }), false, 'openSearch'],
    ['Cmd+K opens search', key({ key: 'K', metaKey: true }), false, 'openSearch'],
    ['K alone does nothing', key({ key: 'k' }), false, null],
    ['Ctrl+. toggles focus mode', key({ key: '.', ctrlKey: true }), false, 'toggleFocus'],
    ['Escape in focus mode leaves it', key({ key: 'Escape' }), true, 'exitFocus'],
    ['Escape outside focus mode is left alone', key({ key: 'Escape' }), false, null],
  ])('%s', (_name, event, focusMode, expected) => {
    expect(shellShortcut(event, focusMode)).toBe(expected);
  });
});

describe('isEditableTarget', () => {
  it.each([
    [null, false],
    [plain, false],
    [input, true],
    [textarea, true],
    [editable, true],
  ])('%j → %s', (target, expected) => {
    expect(isEditableTarget(target as EventTarget | null)).toBe(expected);
  });
});
