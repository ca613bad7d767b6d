// Keyboard helpers: the platform's modifier and delete-key hints and the test
// that keeps single-key shortcuts quiet while the user types.

function platformString(): string {
  if (typeof navigator === 'undefined') return '';
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return navigator.platform || data?.platform || '';
}

/** True when the web view reports a Mac platform. */
export function detectMac(platform: string = platformString()): boolean {
  return /mac/i.test(platform);
}

export const isMac: boolean = detectMac();

/** The modifier shown in shortcut hints ("mod" accepts Command or Control everywhere). */
export const modKeyLabel: string = isMac ? '⌘' : 'Ctrl';

/** The delete key as shown in hints. */
export const deleteKeyLabel: string = isMac ? '⌫' : 'Supr';

/** Inputs that take no typing: a ticked check box or a moved slider keeps the screen's keys working. */
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit', 'reset', 'image', 'color', 'file']);

/** True for key presses that come from a text field, text area, select or editable element. */
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (el.isContentEditable === true) return true;
  // jsdom lacks isContentEditable; the attribute covers the element itself.
  const attr = typeof el.getAttribute === 'function' ? el.getAttribute('contenteditable') : null;
  return attr !== null && attr !== 'false';
}

/** True when Command or Control is held. */
export function hasMod(e: { metaKey: boolean; ctrlKey: boolean }): boolean {
  return e.metaKey || e.ctrlKey;
}

/** True while a modal dialog is open (screens keep single-key shortcuts quiet then). */
export function modalOpen(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"][aria-modal="true"]') !== null;
}
