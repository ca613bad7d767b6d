// The export menu: a trigger that opens a list of export formats in groups,
// drawn over the page under the trigger and right-aligned with it. Choosing
// a format closes the menu and starts that export.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { createPortal, flushSync } from 'react-dom';
import { Icon } from '../../shell/components';
import type { ExportKind, ExportMenuGroup } from '../export/exportMenus';
import './exportMenu.css';

export const EXPORT_MENU_WIDTH = 290;
const GAP = 4;
const EDGE = 8;

export interface ExportMenuProps {
  groups: readonly ExportMenuGroup[];
  onSelect: (kind: ExportKind) => void;
  trigger: (toggle: () => void, open: boolean) => ReactNode;
}

/** 4 px under the trigger, its right edge on the trigger's, at least 8 px from the window's left edge. */
export function exportMenuPosition(trigger: { right: number; bottom: number }): { left: number; top: number } {
  return { left: Math.max(EDGE, trigger.right - EXPORT_MENU_WIDTH), top: trigger.bottom + GAP };
}

export function ExportMenu({ groups, onSelect, trigger }: ExportMenuProps) {
  const [open, setOpen] = useState(false);
  const [pos, setPos] = useState({ left: 0, top: 0 });
  const wrapRef = useRef<HTMLSpanElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const toggle = useCallback(() => setOpen((o) => !o), []);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const wrap = wrapRef.current;
      if (wrap) setPos(exportMenuPosition(wrap.getBoundingClientRect()));
    };
    place();
    menuRef.current?.querySelector<HTMLButtonElement>('[role="menuitem"]')?.focus();
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
    };
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      const target = e.target as Node | null;
      if (target && (menuRef.current?.contains(target) || wrapRef.current?.contains(target))) return;
      setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  const choose = (kind: ExportKind) => {
    // The menu is gone before the export starts, so its save dialog and
    // toasts are not covered.
    flushSync(() => setOpen(false));
    onSelect(kind);
  };

  // Up and down move between the formats, wrapping around.
  const onMenuKey = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const items = [...(menuRef.current?.querySelectorAll<HTMLButtonElement>('[role="menuitem"]') ?? [])];
    if (items.length === 0) return;
    e.preventDefault();
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next].focus();
  };

  return (
    <span ref={wrapRef} className="export-menu-anchor">
      {trigger(toggle, open)}
      {open &&
        createPortal(
          <div
            ref={menuRef}
            className="menu export-menu"
            role="menu"
            aria-label="Exportar"
            style={{ left: pos.left, top: pos.top, width: EXPORT_MENU_WIDTH }}
            onKeyDown={onMenuKey}
          >
            {groups.map((group, g) => (
              <div key={group.title} className="export-menu-group" role="group" aria-label={group.title}>
                {g > 0 && <div className="menu-sep" role="separator" />}
                <div className="export-menu-title">{group.title}</div>
                {group.items.map((item) => (
                  <button key={item.kind} type="button" role="menuitem" className="list-row menu-item export-menu-item" onClick={() => choose(item.kind)}>
                    <Icon name={item.icon} size={15} className="menu-icon" />
                    <span className="export-menu-text">
                      <span className="export-menu-label">{item.label}</span>
                      <span className="export-menu-hint">{item.hint}</span>
                    </span>
                  </button>
                ))}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </span>
  );
}
