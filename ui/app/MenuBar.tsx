// The in-window menu bar above every screen: menus opened by mouse or F10,
// walked with the arrow keys, items chosen with Enter, Space or a click; the
// global keys for settings, the shortcut list and the bar itself; and the
// shortcut list and About dialogs it opens.
import { useEffect, useMemo, useRef, useState } from 'react';
import { appStore } from '../project/appStore';
import { AboutDialog } from './components/AboutDialog';
import { Icon } from '../shell/components/Icon';
import { LogoMark, productName } from '../shell/components/Logo';
import { ShortcutReference } from './components/ShortcutList';
import { DONATE_EVENT } from '../shell/donations';
import { hasMod, isEditableTarget, isMac, modalOpen } from '../shell/keyboard';
import { browserPage, buildMenus, nextEnabled, settingsViewFrom, type MenuCommands, type MenuItem, type MenuState } from './menuModel';
import { isDesktop } from '../shell/services';
import { checkForUpdateNow } from './UpdateDialog';

type OpenDialog = 'none' | 'shortcuts' | 'about';

function readMenuState(): MenuState {
  const s = appStore.getState();
  return {
    signedIn: s.user !== null,
    view: s.view,
    project: s.project,
    summaries: s.summaries,
    theme: s.settings.theme,
    sidebarCollapsed: s.settings.sidebarCollapsed === true,
    isDesktop,
    mac: isMac,
  };
}

export function MenuBar() {
  // The bar is redrawn when any of these change; the items are computed anew on every draw.
  appStore((s) => s.user);
  appStore((s) => s.view);
  appStore((s) => s.project);
  appStore((s) => s.summaries);
  appStore((s) => s.settings.theme);
  appStore((s) => s.settings.sidebarCollapsed);

  const [open, setOpen] = useState<number | null>(null);
  const [active, setActive] = useState(-1);
  const [dialog, setDialog] = useState<OpenDialog>('none');
  const barRef = useRef<HTMLDivElement>(null);

  const menus = useMemo(() => {
    const store = () => appStore.getState();
    const commands: MenuCommands = {
      go: (view) => store().go(view),
      logout: () => store().logout(),
      openProject: (id) => void store().openProject(id),
      importProject: () => void store().importProject(),
      exportProject: (id) => void store().exportProject(id),
      saveNow: () => void store().saveNow(),
      setSettings: (patch) => store().setSettings(patch),
      openAbout: () => setDialog('about'),
      openShortcuts: () => setDialog('shortcuts'),
      donate: () => window.dispatchEvent(new Event(DONATE_EVENT)),
      checkForUpdates: () => void checkForUpdateNow(),
    };
    return buildMenus(readMenuState, commands, browserPage(), productName);
  }, []);

  const items: MenuItem[] = open === null ? [] : menus[open].items();

  // The key handler reads what is drawn now.
  const live = useRef({ open, active, items });
  useEffect(() => {
    live.current = { open, active, items };
  });

  const close = () => {
    setOpen(null);
    setActive(-1);
  };

  const choose = (item: MenuItem | undefined) => {
    if (!item || item.kind !== 'item' || item.disabled) return;
    close();
    // The action sees the page without the menu.
    setTimeout(item.run, 0);
  };
  const chooseRef = useRef(choose);
  useEffect(() => {
    chooseRef.current = choose;
  });

  // Keys while a menu is open, ahead of every other handler of the page.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const { open: at, active: hl, items: shown } = live.current;
      if (at === null) return;
      if (e.ctrlKey || e.metaKey || e.key === 'Tab') {
        close();
        return;
      }
      const consume = () => {
        e.preventDefault();
        e.stopImmediatePropagation();
      };
      switch (e.key) {
        case 'Escape':
          consume();
          close();
          return;
        case 'ArrowDown':
          consume();
          setActive(nextEnabled(shown, hl, 1));
          return;
        case 'ArrowUp':
          consume();
          setActive(nextEnabled(shown, hl, -1));
          return;
        case 'ArrowRight':
        case 'ArrowLeft': {
          consume();
          const n = menus.length;
          setOpen((((at + (e.key === 'ArrowRight' ? 1 : -1)) % n) + n) % n);
          setActive(-1);
          return;
        }
        case 'Enter':
        case ' ':
          consume();
          chooseRef.current(hl >= 0 ? shown[hl] : undefined);
          return;
        default:
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [menus]);

  // Global keys: settings, the shortcut list and F10.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (modalOpen()) return;
      if (e.key === 'F10') {
        e.preventDefault();
        const wasOpen = live.current.open !== null;
        setOpen(wasOpen ? null : 0);
        setActive(-1);
        return;
      }
      if (!hasMod(e)) return;
      if (e.key === ',' && appStore.getState().user) {
        e.preventDefault();
        appStore.getState().go(settingsViewFrom(appStore.getState().view));
      } else if (e.key === '/' && !isEditableTarget(e.target)) {
        e.preventDefault();
        setDialog('shortcuts');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // A press outside the bar or the window losing focus closes the menu.
  useEffect(() => {
    if (open === null) return;
    const onPress = (e: MouseEvent) => {
      if (!(e.target instanceof Node) || !barRef.current?.contains(e.target)) close();
    };
    const onBlur = () => close();
    document.addEventListener('mousedown', onPress, true);
    window.addEventListener('blur', onBlur);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [open]);

  const hoverItem = (target: EventTarget) => {
    const row = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
    if (!row) return;
    const index = Number(row.dataset.index);
    const item = items[index];
    setActive(item && item.kind === 'item' && !item.disabled ? index : -1);
  };

  return (
    <>
      <div ref={barRef} className="menubar" role="menubar" aria-label="Barra de menús">
        {menus.map((menu, i) => (
          <div key={menu.label} style={{ position: 'relative' }}>
            <button
              type="button"
              className="menubar-top"
              role="menuitem"
              aria-haspopup="menu"
              aria-expanded={open === i}
              tabIndex={-1}
              style={menu.bold ? { fontWeight: 700 } : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                setOpen(open === i ? null : i);
                setActive(-1);
              }}
              onMouseEnter={() => {
                if (open !== null && open !== i) {
                  setOpen(i);
                  setActive(-1);
                }
              }}
            >
              {menu.bold && <LogoMark size={13} />}
              {menu.label}
            </button>
            {open === i && (
              <div
                className="menubar-pop"
                role="menu"
                aria-label={menu.label}
                style={{ top: 'calc(100% + 3px)', left: 0 }}
                onPointerMove={(e) => hoverItem(e.target)}
                onMouseOver={(e) => hoverItem(e.target)}
                onPointerLeave={() => setActive(-1)}
                onMouseLeave={() => setActive(-1)}
              >
                {items.map((item, index) => {
                  if (item.kind === 'sep') return <div key={index} className="menubar-sep" role="separator" />;
                  if (item.kind === 'section')
                    return (
                      <div key={index} className="menubar-section" role="presentation">
                        {item.label}
                      </div>
                    );
                  const check = item.checked !== undefined;
                  return (
                    <button
                      key={index}
                      type="button"
                      data-index={index}
                      className={index === active ? 'menubar-item active' : 'menubar-item'}
                      role={check ? 'menuitemcheckbox' : 'menuitem'}
                      aria-checked={check ? item.checked : undefined}
                      disabled={item.disabled}
                      tabIndex={-1}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => choose(item)}
                    >
                      <span className="menubar-check">{item.checked && <Icon name="check" size={13} stroke={2} />}</span>
                      <span className="ellipsis">{item.label}</span>
                      {item.shortcut && <span className="menubar-shortcut">{item.shortcut}</span>}
                    </button>
                  );
                })}
              </div>
            )}
          </div>
        ))}
      </div>
      {dialog === 'shortcuts' && <ShortcutReference onClose={() => setDialog('none')} />}
      {dialog === 'about' && <AboutDialog onClose={() => setDialog('none')} />}
    </>
  );
}
