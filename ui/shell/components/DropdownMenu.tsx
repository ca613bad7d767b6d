// A popover menu drawn over the page, placed beside its trigger so that it
// stays inside the window.
import { Fragment, useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal, flushSync } from 'react-dom';
import { Icon } from './Icon';
import type { IconName } from './icons';
import { Kbd } from './Kbd';

export interface MenuAction {
  label: ReactNode;
  icon?: IconName;
  danger?: boolean;
  inset?: boolean;
  shortcut?: string;
  disabled?: boolean;
  onSelect?: () => void;
}

export type MenuEntry = 'sep' | MenuAction;

export interface DropdownMenuProps {
  trigger: (toggle: () => void, open: boolean) => ReactNode;
  items: MenuEntry[];
  align?: 'left' | 'right';
  header?: ReactNode;
  block?: boolean;
}

interface Rect {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Where the menu goes: below the trigger, or above when only there it fits. */
export function placeMenu(
  trigger: Rect,
  size: { w: number; h: number },
  align: 'left' | 'right',
  win: { width: number; height: number },
): { left: number; top: number } {
  const { w, h } = size;
  const wanted = align === 'right' ? trigger.right - w : trigger.left;
  const left = Math.max(8, Math.min(wanted, win.width - w - 8));
  const above = trigger.top - 4 - h;
  const top = trigger.bottom + 4 + h > win.height - 8 && above > 8 ? above : trigger.bottom + 4;
  return { left, top };
}

const OFF_SCREEN = { left: -10000, top: -10000 };

export function DropdownMenu({ trigger, items, align = 'left', header, block = false }: DropdownMenuProps) {
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState(OFF_SCREEN);
  const wrapRef = useRef<HTMLDivElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  const toggle = useCallback(() => setOpen((o) => !o), []);

  useLayoutEffect(() => {
    if (!open) {
      setPos(OFF_SCREEN);
      return;
    }
    const wrap = wrapRef.current;
    if (!wrap) return;
    const menu = menuRef.current;
    const size = { w: menu?.offsetWidth || 200, h: menu?.offsetHeight || 0 };
    setPos(placeMenu(wrap.getBoundingClientRect(), size, align, { width: window.innerWidth, height: window.innerHeight }));
  }, [open, align]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (menuRef.current?.contains(target) || wrapRef.current?.contains(target))) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const choose = (item: MenuAction) => {
    if (item.disabled) return;
    // The menu is gone before the action runs, so a dialog it opens is not covered.
    flushSync(() => setOpen(false));
    item.onSelect?.();
  };

  return (
    <div ref={wrapRef} className={block ? 'dropdown dropdown-block' : 'dropdown'}>
      {trigger(toggle, open)}
      {open &&
        createPortal(
          <div ref={menuRef} className="menu" role="menu" style={{ left: pos.left, top: pos.top }}>
            {header && <div className="menu-header">{header}</div>}
            {items.map((item, i) =>
              item === 'sep' ? (
                <div key={`sep-${i}`} className="menu-sep" role="separator" />
              ) : (
                <Fragment key={i}>
                  <button
                    type="button"
                    role="menuitem"
                    className={item.danger ? 'list-row menu-item danger' : 'list-row menu-item'}
                    disabled={item.disabled}
                    onClick={() => choose(item)}
                  >
                    {item.icon ? <Icon name={item.icon} size={15} className="menu-icon" /> : item.inset ? <span className="menu-icon-space" /> : null}
                    <span className="menu-label">{item.label}</span>
                    {item.shortcut && <Kbd>{item.shortcut}</Kbd>}
                  </button>
                </Fragment>
              ),
            )}
          </div>,
          document.body,
        )}
    </div>
  );
}
