// Closing a dialog that holds typed changes: a press on the backdrop, Escape
// or the close button asks first, so a stray click never throws a draft
// away. Without changes the dialog closes at once. The dialog's own
// "Cancelar" stays a plain close: that button is the user's explicit choice.
import { useCallback, useState, type ReactNode } from 'react';
import { ConfirmDialog } from './ConfirmDialog';

export const DISCARD_TITLE = 'Descartar cambios';
export const DISCARD_CONFIRM = 'Descartar';

/**
 * `requestClose` goes to the dialog's `onClose`; `question` is rendered
 * beside the dialog and shows the confirmation while it is asked.
 */
export function useDiscardGuard(changed: boolean, close: () => void, body: ReactNode): { requestClose: () => void; question: ReactNode } {
  const [asking, setAsking] = useState(false);
  const requestClose = useCallback(() => {
    if (changed) setAsking(true);
    else close();
  }, [changed, close]);
  const question = asking ? (
    <ConfirmDialog title={DISCARD_TITLE} body={body} confirmLabel={DISCARD_CONFIRM} danger onConfirm={close} onClose={() => setAsking(false)} />
  ) : null;
  return { requestClose, question };
}
