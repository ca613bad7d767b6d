import { describe, expect, it } from 'vitest';
import { detectMac, isEditableTarget, modalOpen } from './keyboard';

describe('detectMac', () => {
  it.each([
    ['MacIntel', true],
    ['macOS', true],
    ['Linux x86_64', false],
    ['Win32', false],
    ['', false],
  ])('%s → %s', (platform, expected) => {
    expect(detectMac(platform)).toBe(expected);
  });
});

describe('isEditableTarget', () => {
  it('accepts text fields, text areas, selects and editable elements', () => {
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    for (const el of [document.createElement('input'), document.createElement('textarea'), document.createElement('select'), editable]) {
      expect(isEditableTarget(el)).toBe(true);
    }
  });

  it('takes typing inputs only: check boxes, radios, sliders and buttons hold no keys', () => {
    const input = (type: string) => Object.assign(document.createElement('input'), { type });
    for (const type of ['text', 'number', 'search', 'email', 'password']) expect(isEditableTarget(input(type))).toBe(true);
    for (const type of ['checkbox', 'radio', 'range', 'button', 'submit', 'color', 'file']) expect(isEditableTarget(input(type))).toBe(false);
  });

  it('rejects other elements, the window and nothing', () => {
    const off = document.createElement('div');
    off.setAttribute('contenteditable', 'false');
    expect(isEditableTarget(document.createElement('button'))).toBe(false);
    expect(isEditableTarget(off)).toBe(false);
    expect(isEditableTarget(window)).toBe(false);
    expect(isEditableTarget(null)).toBe(false);
  });
});

describe('modalOpen', () => {
  it('needs both the dialog role and aria-modal', () => {
    const el = document.createElement('div');
    el.setAttribute('role', 'dialog');
    document.body.append(el);
    expect(modalOpen()).toBe(false);
    el.setAttribute('aria-modal', 'true');
    expect(modalOpen()).toBe(true);
    el.remove();
  });
});
