// The UI kit: small components every screen builds on.
export { Icon, GoogleMark } from './Icon';
export { iconPaths, type IconName } from './icons';
export { Logo, LogoMark, productName, logoPath } from './Logo';
export { Kbd } from './Kbd';
export { Toggle } from './Toggle';
export { EmptyState } from './EmptyState';
export { Modal } from './Modal';
export { GuardedModal } from './GuardedModal';
export { ConfirmDialog } from './ConfirmDialog';
export { DropdownMenu, placeMenu, type MenuEntry, type MenuAction } from './DropdownMenu';
export { ToastStack, type ToastView } from './ToastStack';
export { Field } from './Field';
export { MiddleCut } from './MiddleCut';
export { afterNextPaint, useAfterFirstFrame } from './useAfterFirstFrame';
