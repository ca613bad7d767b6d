// A Modal that holds typed changes: its backdrop, Escape and close button ask
// before throwing them away (see useDiscardGuard); the dialog's own buttons
// keep calling `onClose`, the plain close.
import type { ReactNode } from 'react';
import { Modal, type ModalProps } from './Modal';
import { useDiscardGuard } from './useDiscardGuard';

export interface GuardedModalProps extends ModalProps {
  /** Whether closing now would lose something typed. */
  changed: boolean;
  /** The question's text: what is lost. */
  discardBody: ReactNode;
}

export function GuardedModal({ changed, discardBody, onClose, ...modal }: GuardedModalProps) {
  const guard = useDiscardGuard(changed, onClose, discardBody);
  return (
    <>
      <Modal {...modal} onClose={guard.requestClose} />
      {guard.question}
    </>
  );
}
