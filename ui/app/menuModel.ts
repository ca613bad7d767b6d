// The in-window menu bar's menus and items. Most items act through the
// screens' own controls: they press the visible button whose tooltip starts
// with a known text, click a button by its caption, or send the screen's
// keyboard shortcut, so the bar never needs to know a screen's insides. The
// item lists are computed from a snapshot of the application state each time
// a menu is drawn.
import pkg from '../../package.json';
import type { Analysis, ProjectSummary } from '../project/types';

/** The interface's build record. */
export const buildInfo: { name: string; version: string } = { name: pkg.name, version: pkg.version };

export type MenuTab = 'training' | 'prompt' | 'analysis' | 'results' | 'documents' | 'context';

/** The six project tabs with their captions, in shortcut order. */
export const TAB_LABELS: readonly { tab: MenuTab; label: string }[] = [
  { tab: 'training', label: 'Entrenamiento' },
  { tab: 'prompt', label: 'Prompt' },
  { tab: 'analysis', label: 'Análisis' },
  { tab: 'results', label: 'Resultados' },
  { tab: 'documents', label: 'Documentos' },
  { tab: 'context', label: 'Contexto' },
];

export type MenuView = { kind: 'projects' } | { kind: 'project'; tab: MenuTab } | { kind: 'settings'; from?: 'project' };

export type ThemeChoice = 'dark' | 'light' | 'system';

export interface MenuAction {
  kind: 'item';
  label: string;
  shortcut?: string;
  /** true/false for a check item; absent for a plain item. */
  checked?: boolean;
  disabled: boolean;
  run: () => void;
}

export type MenuItem = { kind: 'sep' } | { kind: 'section'; label: string } | MenuAction;

export interface Menu {
  label: string;
  bold?: boolean;
  items: () => MenuItem[];
}

/** What the menus read of the application at the moment they are drawn. */
export interface MenuState {
  signedIn: boolean;
  view: MenuView;
  project: { id: string; analyses: readonly Pick<Analysis, 'images'>[] } | null;
  summaries: readonly Pick<ProjectSummary, 'id' | 'name' | 'updatedAt'>[];
  theme: ThemeChoice;
  sidebarCollapsed: boolean;
  isDesktop: boolean;
  mac: boolean;
}

/** What the few items that do not go through a screen's control call. */
export interface MenuCommands {
  go(view: MenuView): void;
  logout(): void;
  openProject(id: string): void;
  importProject(): void;
  exportProject(id: string): void;
  saveNow(): void;
  setSettings(patch: { theme?: ThemeChoice; sidebarCollapsed?: boolean }): void;
  openAbout(): void;
  openShortcuts(): void;
  donate(): void;
  checkForUpdates(): void;
}

/** The page the items look at and act on, and the timer they wait with. */
export interface MenuPage {
  doc: Document;
  later(fn: () => void, ms: number): void;
}

export function browserPage(doc: Document = document): MenuPage {
  return { doc, later: (fn, ms) => void setTimeout(fn, ms) };
}

/** A shortcut's display text: ⇧⌘Z on a Mac, Ctrl+Shift+Z elsewhere. */
export function shortcutLabel(key: string, mods: { mod?: boolean; shift?: boolean } = {}, mac: boolean): string {
  if (mac) return `${mods.shift ? '⇧' : ''}${mods.mod ? '⌘' : ''}${key}`;
  return `${mods.mod ? 'Ctrl+' : ''}${mods.shift ? 'Shift+' : ''}${key}`;
}

function insideDialog(el: Element): boolean {
  return el.closest('[role="dialog"]') !== null;
}

function laidOut(el: Element): boolean {
  return el.getClientRects().length > 0;
}

/** The first visible button outside dialogs whose tooltip begins with one of `starts`, tried in order. */
export function findButtonByTooltip(starts: string | readonly string[], doc: Document = document): HTMLButtonElement | null {
  const list = typeof starts === 'string' ? [starts] : starts;
  const buttons = Array.from(doc.querySelectorAll<HTMLButtonElement>('button[title]'));
  for (const start of list) {
    const found = buttons.find((b) => (b.getAttribute('title') ?? '').startsWith(start) && !insideDialog(b) && laidOut(b));
    if (found) return found;
  }
  return null;
}

function pressed(button: HTMLButtonElement): boolean {
  return button.getAttribute('aria-pressed') === 'true';
}

/** An item that presses the screen's button found by its tooltip start. */
export function tooltipItem(
  label: string,
  shortcut: string | undefined,
  starts: string | readonly string[],
  check = false,
  doc: Document = document,
): MenuAction {
  const button = findButtonByTooltip(starts, doc);
  const item: MenuAction = {
    kind: 'item',
    label,
    shortcut,
    disabled: !button || button.disabled,
    run: () => {
      const target = findButtonByTooltip(starts, doc);
      if (target && !target.disabled) target.click();
    },
  };
  if (check) item.checked = button !== null && pressed(button);
  return item;
}

/** Sends a screen's keyboard shortcut to the page, as if the user pressed it. */
export function pressKey(key: string, mods: { mod?: boolean; shift?: boolean }, mac: boolean, doc: Document = document): void {
  const focused = doc.activeElement;
  if (focused instanceof HTMLElement && focused !== doc.body) focused.blur();
  const view = doc.defaultView;
  const Ctor = view?.KeyboardEvent ?? KeyboardEvent;
  doc.body.dispatchEvent(
    new Ctor('keydown', {
      key,
      bubbles: true,
      cancelable: true,
      metaKey: Boolean(mods.mod) && mac,
      ctrlKey: Boolean(mods.mod) && !mac,
      shiftKey: Boolean(mods.shift),
    }),
  );
}

function findButtonByText(test: (caption: string) => boolean, doc: Document): HTMLButtonElement | null {
  const buttons = Array.from(doc.querySelectorAll<HTMLButtonElement>('button'));
  return buttons.find((b) => !b.disabled && !insideDialog(b) && test((b.textContent ?? '').trim())) ?? null;
}

/**
 * Clicks the first enabled button outside dialogs whose trimmed caption passes
 * `test`, retrying every 50 ms up to `retries` more times for a button that a
 * view change has yet to show. Answers whether one existed at the first try.
 */
export function clickButtonByText(test: (caption: string) => boolean, page: MenuPage, retries = 12): boolean {
  const first = findButtonByText(test, page.doc);
  if (first) {
    first.click();
    return true;
  }
  const attempt = (left: number) => {
    if (left <= 0) return;
    page.later(() => {
      const button = findButtonByText(test, page.doc);
      if (button) button.click();
      else attempt(left - 1);
    }, 50);
  };
  attempt(retries);
  return false;
}

/**
 * Paste is possible while the page shows an image that a screen draws as not
 * draggable (the image canvas, stored-image thumbnails, the review queue's
 * whole image). The account picture is drawn that way too but holds no marks.
 */
export function pastePossible(doc: Document = document): boolean {
  return Array.from(doc.querySelectorAll('img[draggable="false"]')).some((img) => !img.classList.contains('avatar'));
}

/**
 * The analyses screen's run button: "Analizar", "Analizar <n>" or "Analizar
 * pendientes". Matched whole, so a caption such as the documents tab's
 * "Analizar con IA" is never taken for it.
 */
export function isAnalyzeCaption(caption: string): boolean {
  return /^Analizar(?: \d[\d.]*| pendientes)?$/.test(caption);
}

/** The analyses screen's visible, enabled run button outside dialogs. */
export function findAnalyzeButton(view: MenuView, doc: Document = document): HTMLButtonElement | null {
  if (view.kind !== 'project' || view.tab !== 'analysis') return null;
  const buttons = Array.from(doc.querySelectorAll<HTMLButtonElement>('button'));
  return buttons.find((b) => !b.disabled && !insideDialog(b) && laidOut(b) && isAnalyzeCaption((b.textContent ?? '').trim())) ?? null;
}

/** Other projects, newest first, at most five. */
export function recentProjects(state: Pick<MenuState, 'summaries' | 'project'>): Pick<ProjectSummary, 'id' | 'name' | 'updatedAt'>[] {
  const openId = state.project?.id;
  return state.summaries
    .filter((s) => s.id !== openId)
    .slice()
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, 5);
}

function analysesWithDoneImage(state: MenuState): number {
  return state.project?.analyses.filter((a) => a.images.some((img) => img.status === 'done')).length ?? 0;
}

const SEP: MenuItem = { kind: 'sep' };

function action(label: string, disabled: boolean, run: () => void, extra: Partial<MenuAction> = {}): MenuAction {
  return { kind: 'item', label, disabled, run, ...extra };
}

/** The menus, in order; each computes its items from `read()` when drawn. */
/**
 * The settings view to open from `view`: opened from a project it remembers
 * the way back; opened again while showing, it stays as it is, so the way
 * back is kept.
 */
export function settingsViewFrom(view: MenuView): Extract<MenuView, { kind: 'settings' }> {
  if (view.kind === 'settings') return view;
  return view.kind === 'project' ? { kind: 'settings', from: 'project' } : { kind: 'settings' };
}

export function buildMenus(read: () => MenuState, cmd: MenuCommands, page: MenuPage, productName: string): Menu[] {
  const doc = page.doc;
  const about = `Acerca de ${productName}`;

  const productMenu: Menu = {
    label: productName,
    bold: true,
    items: () => {
      const s = read();
      return [
        action(about, false, cmd.openAbout),
        SEP,
        action('Configuración…', !s.signedIn || s.view.kind === 'settings', () => cmd.go(settingsViewFrom(read().view)), {
          shortcut: shortcutLabel(',', { mod: true }, s.mac),
        }),
        SEP,
        action('Cerrar sesión', !s.signedIn, cmd.logout),
      ];
    },
  };

  const fileMenu: Menu = {
    label: 'Archivo',
    items: () => {
      const s = read();
      const items: MenuItem[] = [
        action(
          'Nuevo proyecto…',
          !s.signedIn,
          () => {
            if (read().view.kind !== 'projects') cmd.go({ kind: 'projects' });
            page.later(() => pressKey('n', { mod: true }, s.mac, doc), 30);
          },
          { shortcut: shortcutLabel('N', { mod: true }, s.mac) },
        ),
        action('Abrir proyecto…', !s.signedIn, () => {
          cmd.go({ kind: 'projects' });
          page.later(() => doc.getElementById('project-search')?.focus(), 30);
        }),
      ];
      const recent = s.signedIn ? recentProjects(s) : [];
      if (recent.length > 0) {
        items.push({ kind: 'section', label: 'Recientes' });
        for (const p of recent) items.push(action(p.name, false, () => cmd.openProject(p.id)));
      }
      const projectId = s.project?.id;
      items.push(
        SEP,
        action('Importar proyecto…', !s.signedIn || !s.isDesktop, cmd.importProject),
        action('Exportar proyecto…', !projectId || !s.isDesktop, () => projectId && cmd.exportProject(projectId)),
        SEP,
        action('Guardar', !s.project, cmd.saveNow, { shortcut: shortcutLabel('S', { mod: true }, s.mac) }),
        SEP,
        action('Volver a Proyectos', !s.signedIn || s.view.kind === 'projects', () => cmd.go({ kind: 'projects' })),
      );
      return items;
    },
  };

  const editMenu: Menu = {
    label: 'Editar',
    items: () => {
      const s = read();
      return [
        tooltipItem('Deshacer', shortcutLabel('Z', { mod: true }, s.mac), 'Deshacer (', false, doc),
        tooltipItem('Rehacer', shortcutLabel('Z', { mod: true, shift: true }, s.mac), 'Rehacer (', false, doc),
        SEP,
        tooltipItem('Copiar marcas', shortcutLabel('C', { mod: true }, s.mac), ['Copiar la marca', 'Copiar la detección'], false, doc),
        action('Pegar marcas', !pastePossible(doc), () => pressKey('v', { mod: true }, s.mac, doc), {
          shortcut: shortcutLabel('V', { mod: true }, s.mac),
        }),
        SEP,
        tooltipItem('Borrar selección', s.mac ? '⌫' : 'Supr', ['Borrar marca seleccionada', 'Borrar detección'], false, doc),
      ];
    },
  };

  const viewMenu: Menu = {
    label: 'Ver',
    items: () => {
      const s = read();
      const leave = findButtonByTooltip('Salir de pantalla completa', doc);
      const fullscreen: MenuAction = leave
        ? { ...tooltipItem('Pantalla completa de la imagen', 'F', 'Salir de pantalla completa', false, doc), checked: true }
        : tooltipItem('Pantalla completa de la imagen', 'F', 'Pantalla completa', true, doc);
      const theme = (value: ThemeChoice, label: string) =>
        action(label, false, () => cmd.setSettings({ theme: value }), { checked: s.theme === value });
      return [
        fullscreen,
        tooltipItem('Ajustar imagen a la ventana', '0', 'Ajustar a la ventana', false, doc),
        tooltipItem('Acercar', '+', 'Acercar (', false, doc),
        tooltipItem('Alejar', '−', 'Alejar (', false, doc),
        SEP,
        action(
          'Contraer barra lateral',
          !s.signedIn || s.view.kind === 'settings',
          () => cmd.setSettings({ sidebarCollapsed: !read().sidebarCollapsed }),
          { checked: s.sidebarCollapsed, shortcut: shortcutLabel('B', { mod: true }, s.mac) },
        ),
        SEP,
        { kind: 'section', label: 'Tema' },
        theme('dark', 'Oscuro'),
        theme('light', 'Claro'),
        theme('system', 'Según el sistema'),
      ];
    },
  };

  const goMenu: Menu = {
    label: 'Ir',
    items: () => {
      const s = read();
      const current = s.view.kind === 'project' ? s.view.tab : null;
      return [
        ...TAB_LABELS.map(({ tab, label }, i) =>
          action(label, !s.signedIn || !s.project, () => cmd.go({ kind: 'project', tab }), {
            checked: current === tab,
            shortcut: shortcutLabel(String(i + 1), { mod: true }, s.mac),
          }),
        ),
        SEP,
        action('Todos los proyectos', !s.signedIn || s.view.kind === 'projects', () => cmd.go({ kind: 'projects' })),
      ];
    },
  };

  const imageMenu: Menu = {
    label: 'Imagen',
    items: () => [
      tooltipItem('Contador rápido', 'P', 'Contador rápido', true, doc),
      tooltipItem('Ajustes de imagen', 'B', 'Brillo, contraste', false, doc),
      tooltipItem('Calibración…', undefined, ['Calibración:', 'Sin calibrar:', 'µm por píxel del proyecto'], false, doc),
      SEP,
      tooltipItem('Cámara de Neubauer', 'N', 'Cámara de Neubauer', true, doc),
      tooltipItem('Conteo de referencia', 'M', 'Conteo de referencia', true, doc),
    ],
  };

  const analysisMenu: Menu = {
    label: 'Análisis',
    items: () => {
      const s = read();
      const done = analysesWithDoneImage(s);
      return [
        action('Nuevo análisis', !s.project, () => {
          cmd.go({ kind: 'project', tab: 'analysis' });
          clickButtonByText((c) => c.endsWith('Nuevo análisis'), page);
        }),
        action('Analizar lote…', findAnalyzeButton(s.view, doc) === null, () => findAnalyzeButton(read().view, doc)?.click()),
        SEP,
        action('Ver resultados', !s.project || done < 1, () => cmd.go({ kind: 'project', tab: 'results' })),
        action('Comparar análisis', !s.project || done < 2, () => {
          cmd.go({ kind: 'project', tab: 'results' });
          clickButtonByText((c) => c === 'Comparar con otro análisis', page);
        }),
      ];
    },
  };

  const helpMenu: Menu = {
    label: 'Ayuda',
    items: () => {
      const s = read();
      return [
        action('Atajos de teclado', false, cmd.openShortcuts, { shortcut: shortcutLabel('/', { mod: true }, s.mac) }),
        SEP,
        action('Donar…', false, cmd.donate),
        SEP,
        action('Buscar actualizaciones…', !s.isDesktop, cmd.checkForUpdates),
        action(about, false, cmd.openAbout),
      ];
    },
  };

  return [productMenu, fileMenu, editMenu, viewMenu, goMenu, imageMenu, analysisMenu, helpMenu];
}

function choosable(item: MenuItem | undefined): item is MenuAction {
  return item !== undefined && item.kind === 'item' && !item.disabled;
}

/**
 * The next enabled actionable item after `from` in direction `step` (+1 down,
 * -1 up), wrapping; from none (-1) down gives the first, up the last. -1 when
 * nothing can be chosen.
 */
export function nextEnabled(items: readonly MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  if (n === 0) return -1;
  let i = from < 0 ? (step === 1 ? -1 : n) : from;
  for (let k = 0; k < n; k += 1) {
    i = (((i + step) % n) + n) % n;
    if (choosable(items[i])) return i;
  }
  return -1;
}

export interface ShortcutRow {
  keys: string;
  text: string;
}

export interface ShortcutSection {
  title: string;
  rows: ShortcutRow[];
}

/** The shortcut reference, with the platform's modifier and delete-key texts. */
export function shortcutSections(mac: boolean): ShortcutSection[] {
  const mod = (key: string) => `${mac ? '⌘' : 'Ctrl'} ${key}`;
  const del = mac ? '⌫' : 'Supr';
  const row = (keys: string, text: string): ShortcutRow => ({ keys, text });
  return [
    {
      title: 'General',
      rows: [
        row(mod('S'), 'Guardar'),
        row(mod('1–6'), 'Cambiar de paso (Entrenamiento … Contexto)'),
        row(mod('B'), 'Contraer o expandir la barra lateral'),
        row(mod(','), 'Configuración'),
        row(mod('/'), 'Esta lista de atajos'),
        row('F10', 'Abrir la barra de menús'),
      ],
    },
    { title: 'Proyectos', rows: [row(mod('N'), 'Nuevo proyecto'), row('/', 'Buscar')] },
    {
      title: 'Lienzo',
      rows: [
        row('Rueda', 'Zoom'),
        row('Espacio + arrastrar', 'Mover la imagen'),
        row('0', 'Ajustar a la ventana'),
        row('+ / −', 'Acercar y alejar'),
        row('F', 'Pantalla completa (Esc sale)'),
      ],
    },
    {
      title: 'Anotar',
      rows: [
        row('R · C · V', 'Rectángulo · círculo · seleccionar'),
        row('1–9', 'Etiqueta activa'),
        row(del, 'Borrar la marca seleccionada'),
        row(`${mod('Z')} · ${mod('⇧ Z')}`, 'Deshacer y rehacer'),
        row(`${mod('C')} · ${mod('V')}`, 'Copiar y pegar marcas'),
        row('← →', 'Imagen anterior y siguiente'),
        row('B', 'Ajustes de imagen (brillo, contraste, canales)'),
      ],
    },
    {
      title: 'Contador rápido',
      rows: [
        row('P', 'Abrirlo (Anotar y revisión)'),
        row('1–4', 'Etiqueta activa'),
        row('Clic', 'Marcar una célula'),
        row('Clic derecho · ⌥ clic', 'Borrar la marca'),
        row('[ ]', 'Tamaño de la marca'),
        row('Esc', 'Terminar'),
      ],
    },
    {
      title: 'Revisión de análisis',
      rows: [
        row('N', 'Cámara de Neubauer'),
        row('M', 'Conteo de referencia (a ciegas)'),
        row(`${mod('Z')} · ${mod('⇧ Z')}`, 'Deshacer y rehacer correcciones'),
      ],
    },
    {
      title: 'Cola por confianza',
      rows: [
        row('A · Enter', 'Aceptar'),
        row(`X · ${del}`, 'Rechazar'),
        row('1–9', 'Cambiar la etiqueta'),
        row('← →', 'Moverse'),
        row('O', 'Abrir en la imagen'),
      ],
    },
    {
      title: 'Vista Datos',
      rows: [row('Flechas · Tab', 'Moverse'), row('Enter', 'Editar'), row(mod('D'), 'Rellenar hacia abajo'), row(mod('V'), 'Pegar un bloque de Excel')],
    },
    { title: 'Documentos', rows: [row('↑ ↓', 'Cambiar de documento')] },
  ];
}
