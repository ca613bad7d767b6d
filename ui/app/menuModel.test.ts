import type { Analysis } from '../project/types';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  TAB_LABELS,
  buildMenus,
  buildInfo,
  clickButtonByText,
  findButtonByTooltip,
  isAnalyzeCaption,
  nextEnabled,
  pastePossible,
  pressKey,
  recentProjects,
  shortcutLabel,
  shortcutSections,
  type MenuAction,
  type MenuCommands,
  type MenuItem,
  type MenuPage,
  type MenuState,
} from './menuModel';

// jsdom lays nothing out; an element counts as shown unless it sits under [data-hidden].
beforeEach(() => {
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(function (this: Element) {
    const list = this.closest('[data-hidden]') ? [] : [new DOMRect(0, 0, 10, 10)];
    return list as unknown as DOMRectList;
  });
});

afterEach(() => {
  document.body.innerHTML = '';
});

function doneAnalysis(done: boolean): Pick<Analysis, 'images'> {
  return { images: [{ status: done ? 'done' : 'pending' }] } as unknown as Pick<Analysis, 'images'>;
}

const SUMMARIES = [
  { id: 'p1', name: 'Uno', updatedAt: 1 },
  { id: 'p2', name: 'Dos', updatedAt: 7 },
  { id: 'p3', name: 'Tres', updatedAt: 3 },
  { id: 'p4', name: 'Cuatro', updatedAt: 9 },
  { id: 'p5', name: 'Cinco', updatedAt: 5 },
  { id: 'p6', name: 'Seis', updatedAt: 6 },
  { id: 'p7', name: 'Siete', updatedAt: 2 },
];

function state(patch: Partial<MenuState> = {}): MenuState {
  return {
    signedIn: true,
    view: { kind: 'projects' },
    project: null,
    summaries: SUMMARIES,
    theme: 'dark',
    sidebarCollapsed: false,
    isDesktop: true,
    mac: true,
    ...patch,
  };
}

function commands(): MenuCommands & Record<string, ReturnType<typeof vi.fn>> {
  return {
    go: vi.fn(),
    logout: vi.fn(),
    openProject: vi.fn(),
    importProject: vi.fn(),
    exportProject: vi.fn(),
    saveNow: vi.fn(),
    setSettings: vi.fn(),
    openAbout: vi.fn(),
    openShortcuts: vi.fn(),
    donate: vi.fn(),
    checkForUpdates: vi.fn(),
  };
}

/** A page whose timers run only when the test says so. */
function manualPage() {
  const queue: { fn: () => void; ms: number }[] = [];
  const page: MenuPage = { doc: document, later: (fn, ms) => void queue.push({ fn, ms }) };
  const flush = () => {
    while (queue.length > 0) queue.shift()!.fn();
  };
  return { page, queue, flush };
}

function menusFor(s: MenuState, cmd = commands(), page = manualPage().page) {
  return buildMenus(() => s, cmd, page, 'Quorvel');
}

/** "label [shortcut] {on|off}? -" lines of a menu, disabled marked with "-", separators as "---". */
function describeMenu(items: MenuItem[]): string[] {
  return items.map((item) => {
    if (item.kind === 'sep') return '---';
    if (item.kind === 'section') return `# ${item.label}`;
    const parts = [item.label];
    if (item.shortcut) parts.push(`[${item.shortcut}]`);
    if (item.checked !== undefined) parts.push(item.checked ? '{on}' : '{off}');
    if (item.disabled) parts.push('-');
    return parts.join(' ');
  });
}

function item(items: MenuItem[], label: string): MenuAction {
  const found = items.find((i): i is MenuAction => i.kind === 'item' && i.label === label);
  if (!found) throw new Error(`no item ${label}`);
  return found;
}

const projectOpen = (analyses: boolean[] = []) => ({ id: 'p2', analyses: analyses.map(doneAnalysis) });

describe('menu model', () => {
  it('lists every menu with its items, shortcuts and enabled states (Mac, signed in, project open on "prompt")', () => {
    const menus = menusFor(state({ view: { kind: 'project', tab: 'prompt' }, project: projectOpen([true]) }));
    expect(menus.map((m) => m.label)).toEqual(['Quorvel', 'Archivo', 'Editar', 'Ver', 'Ir', 'Imagen', 'Análisis', 'Ayuda']);
    expect(menus[0].bold).toBe(true);
    const table = Object.fromEntries(menus.map((m) => [m.label, describeMenu(m.items())]));
    expect(table).toEqual({
      Quorvel: ['Acerca de Quorvel', '---', 'Configuración… [⌘,]', '---', 'Cerrar sesión'],
      Archivo: [
        'Nuevo proyecto… [⌘N]',
        'Abrir proyecto…',
        '# Recientes',
        'Cuatro',
        'Seis',
        'Cinco',
        'Tres',
        'Siete',
        '---',
        'Importar proyecto…',
        'Exportar proyecto…',
        '---',
        'Guardar [⌘S]',
        '---',
        'Volver a Proyectos',
      ],
      Editar: ['Deshacer [⌘Z] -', 'Rehacer [⇧⌘Z] -', '---', 'Copiar marcas [⌘C] -', 'Pegar marcas [⌘V] -', '---', 'Borrar selección [⌫] -'],
      Ver: [
        'Pantalla completa de la imagen [F] {off} -',
        'Ajustar imagen a la ventana [0] -',
        'Acercar [+] -',
        'Alejar [−] -',
        '---',
        'Contraer barra lateral [⌘B] {off}',
        '---',
        '# Tema',
        'Oscuro {on}',
        'Claro {off}',
        'Según el sistema {off}',
      ],
      Ir: [
        'Entrenamiento [⌘1] {off}',
        'Prompt [⌘2] {on}',
        'Análisis [⌘3] {off}',
        'Resultados [⌘4] {off}',
        'Documentos [⌘5] {off}',
        'Contexto [⌘6] {off}',
        '---',
        'Todos los proyectos',
      ],
      Imagen: [
        'Contador rápido [P] {off} -',
        'Ajustes de imagen [B] -',
        'Calibración… -',
        '---',
        'Cámara de Neubauer [N] {off} -',
        'Conteo de referencia [M] {off} -',
      ],
      Análisis: ['Nuevo análisis', 'Analizar lote… -', '---', 'Ver resultados', 'Comparar análisis -'],
      Ayuda: ['Atajos de teclado [⌘/]', '---', 'Donar…', '---', 'Buscar actualizaciones…', 'Acerca de Quorvel'],
    });
  });

  it.each([
    ['signed out', state({ signedIn: false }), ['Configuración…', 'Cerrar sesión', 'Nuevo proyecto…', 'Abrir proyecto…', 'Importar proyecto…', 'Exportar proyecto…', 'Guardar', 'Volver a Proyectos', 'Contraer barra lateral', 'Todos los proyectos', 'Nuevo análisis', 'Ver resultados']],
    ['settings view', state({ view: { kind: 'settings' } }), ['Configuración…', 'Exportar proyecto…', 'Guardar', 'Contraer barra lateral', 'Nuevo análisis', 'Ver resultados']],
    ['projects view', state(), ['Exportar proyecto…', 'Guardar', 'Volver a Proyectos', 'Todos los proyectos', 'Nuevo análisis', 'Ver resultados']],
    ['outside the desktop shell', state({ isDesktop: false, project: projectOpen([true, true]), view: { kind: 'project', tab: 'results' } }), ['Importar proyecto…', 'Exportar proyecto…', 'Buscar actualizaciones…']],
  ])('disables the state-bound items when %s', (_name, s, disabled) => {
    const stateItems = new Set([
      'Configuración…', 'Cerrar sesión', 'Nuevo proyecto…', 'Abrir proyecto…', 'Importar proyecto…', 'Exportar proyecto…', 'Guardar',
      'Volver a Proyectos', 'Contraer barra lateral', 'Todos los proyectos', 'Nuevo análisis', 'Ver resultados', 'Buscar actualizaciones…',
      'Acerca de Quorvel', 'Atajos de teclado', 'Donar…', 'Oscuro', 'Claro', 'Según el sistema',
    ]);
    const actual = menusFor(s)
      .flatMap((m) => m.items())
      .filter((i): i is MenuAction => i.kind === 'item' && stateItems.has(i.label) && i.disabled)
      .map((i) => i.label);
    expect(new Set(actual)).toEqual(new Set(disabled));
  });

  it('shows the Ir tabs only with a project open, and every tab label in order', () => {
    expect(TAB_LABELS.map((t) => t.label)).toEqual(['Entrenamiento', 'Prompt', 'Análisis', 'Resultados', 'Documentos', 'Contexto']);
    const noProject = menusFor(state())[4].items().filter((i): i is MenuAction => i.kind === 'item').slice(0, 6);
    expect(noProject.every((i) => i.disabled)).toBe(true);
  });

  it('lists at most five recent projects, newest first, never the open one, and none without a user', () => {
    expect(recentProjects({ summaries: SUMMARIES, project: { id: 'p4', analyses: [] } }).map((p) => p.id)).toEqual(['p2', 'p6', 'p5', 'p3', 'p7']);
    const signedOut = describeMenu(menusFor(state({ signedIn: false }))[1].items());
    expect(signedOut).not.toContain('# Recientes');
    const none = describeMenu(menusFor(state({ summaries: [{ id: 'p2', name: 'Dos', updatedAt: 1 }], project: projectOpen() }))[1].items());
    expect(none).not.toContain('# Recientes');
  });

  it('enables "Ver resultados" from one analysis with a done image and "Comparar análisis" from two', () => {
    const flags = (analyses: boolean[]) => {
      const items = menusFor(state({ project: projectOpen(analyses), view: { kind: 'project', tab: 'training' } }))[6].items();
      return [item(items, 'Ver resultados').disabled, item(items, 'Comparar análisis').disabled];
    };
    expect(flags([false, false])).toEqual([true, true]);
    expect(flags([true, false])).toEqual([false, true]);
    expect(flags([true, true])).toEqual([false, false]);
  });

  it('writes shortcuts the platform way', () => {
    expect(shortcutLabel('Z', { mod: true, shift: true }, true)).toBe('⇧⌘Z');
    expect(shortcutLabel('Z', { mod: true, shift: true }, false)).toBe('Ctrl+Shift+Z');
    expect(shortcutLabel('1', { mod: true }, false)).toBe('Ctrl+1');
    expect(shortcutLabel('F', {}, false)).toBe('F');
    const pc = menusFor(state({ mac: false, view: { kind: 'project', tab: 'prompt' }, project: projectOpen() }));
    expect(item(pc[2].items(), 'Rehacer').shortcut).toBe('Ctrl+Shift+Z');
    expect(item(pc[2].items(), 'Borrar selección').shortcut).toBe('Supr');
    expect(item(pc[0].items(), 'Configuración…').shortcut).toBe('Ctrl+,');
  });

  it('reads the build record from the package', () => {
    expect(buildInfo).toEqual({ name: 'quorvel', version: '0.3.0' });
  });
});

describe('items acting through the screens', () => {
  const editorToolbar = `
    <button title="Deshacer (⌘ Z)">u</button>
    <button title="Rehacer (⌘ ⇧ Z)" disabled>r</button>
    <button title="Copiar la detección seleccionada, o todas si no hay ninguna (⌘ C)">c</button>
    <button title="Borrar detección (⌫)">x</button>
    <button title="Cámara de Neubauer: cuadrícula (N)" aria-pressed="true">n</button>
    <button title="Conteo de referencia: marcá a mano (M)" aria-pressed="false">m</button>
    <button title="Pantalla completa: solo la imagen (F)">f</button>
    <button title="Sin calibrar: cargá µm por píxel">cal</button>
    <img draggable="false" src="" alt="" />`;

  it('finds buttons by tooltip start, in the order of the starts, skipping dialogs and hidden ones', () => {
    document.body.innerHTML = `
      <div role="dialog"><button title="Copiar la marca seleccionada">in dialog</button></div>
      <div data-hidden><button title="Copiar la marca oculta">hidden</button></div>
      <button title="Copiar la detección seleccionada">det</button>
      <button title="Copiar la marca seleccionada">mark</button>`;
    expect(findButtonByTooltip(['Copiar la marca', 'Copiar la detección'])?.textContent).toBe('mark');
    expect(findButtonByTooltip(['Copiar la detección', 'Copiar la marca'])?.textContent).toBe('det');
    expect(findButtonByTooltip('Pegar')).toBeNull();
  });

  it('enables the editor items from its toolbar, checks pressed modes and presses the button', () => {
    document.body.innerHTML = editorToolbar;
    const menus = menusFor(state({ view: { kind: 'project', tab: 'analysis' }, project: projectOpen([true]) }));
    expect(describeMenu(menus[2].items())).toEqual([
      'Deshacer [⌘Z]',
      'Rehacer [⇧⌘Z] -',
      '---',
      'Copiar marcas [⌘C]',
      'Pegar marcas [⌘V]',
      '---',
      'Borrar selección [⌫]',
    ]);
    expect(describeMenu(menus[5].items())).toEqual([
      'Contador rápido [P] {off} -',
      'Ajustes de imagen [B] -',
      'Calibración…',
      '---',
      'Cámara de Neubauer [N] {on}',
      'Conteo de referencia [M] {off}',
    ]);
    const clicked = vi.fn();
    document.querySelector('[title^="Borrar detección"]')!.addEventListener('click', clicked);
    item(menus[2].items(), 'Borrar selección').run();
    expect(clicked).toHaveBeenCalledTimes(1);
  });

  it('shows full screen checked while the leave button is there, and choosing it leaves', () => {
    document.body.innerHTML = '<button title="Salir de pantalla completa (F o Esc)">s</button>';
    const leave = vi.fn();
    document.querySelector('button')!.addEventListener('click', leave);
    const fs = item(menusFor(state())[3].items(), 'Pantalla completa de la imagen');
    expect([fs.checked, fs.disabled]).toEqual([true, false]);
    fs.run();
    expect(leave).toHaveBeenCalledTimes(1);
  });

  it('does nothing when the button went away between drawing and choosing', () => {
    document.body.innerHTML = editorToolbar;
    const undo = item(menusFor(state())[2].items(), 'Deshacer');
    document.body.innerHTML = '';
    expect(() => undo.run()).not.toThrow();
  });

  it('takes paste as possible only with a non-draggable image that is not the account picture', () => {
    document.body.innerHTML = '<img class="avatar" draggable="false" src="" alt="" />';
    expect(pastePossible()).toBe(false);
    document.body.innerHTML += '<div class="thumb"><img draggable="false" src="" alt="" /></div>';
    expect(pastePossible()).toBe(true);
  });

  it('sends a key press to the page body with the platform modifier after taking the focus away', () => {
    document.body.innerHTML = '<input id="f" />';
    const input = document.getElementById('f') as HTMLInputElement;
    input.focus();
    const seen: KeyboardEvent[] = [];
    const onKey = (e: KeyboardEvent) => seen.push(e);
    window.addEventListener('keydown', onKey);
    pressKey('v', { mod: true }, true);
    pressKey('z', { mod: true, shift: true }, false);
    window.removeEventListener('keydown', onKey);
    expect(document.activeElement).toBe(document.body);
    expect(seen.map((e) => [e.key, e.metaKey, e.ctrlKey, e.shiftKey, e.target === document.body, e.cancelable])).toEqual([
      ['v', true, false, false, true, true],
      ['z', false, true, true, true, true],
    ]);
  });

  it('"Nuevo proyecto…" goes to the projects view and sends mod+N 30 ms later', () => {
    const cmd = commands();
    const { page, queue, flush } = manualPage();
    const s = state({ view: { kind: 'project', tab: 'results' }, project: projectOpen() });
    const keys: string[] = [];
    const onKey = (e: KeyboardEvent) => keys.push(`${e.metaKey ? 'mod+' : ''}${e.key}`);
    window.addEventListener('keydown', onKey);
    item(buildMenus(() => s, cmd, page, 'Quorvel')[1].items(), 'Nuevo proyecto…').run();
    expect(cmd.go).toHaveBeenCalledWith({ kind: 'projects' });
    expect(queue.map((q) => q.ms)).toEqual([30]);
    expect(keys).toEqual([]);
    flush();
    window.removeEventListener('keydown', onKey);
    expect(keys).toEqual(['mod+n']);
  });

  it('clicks a button by caption, retrying every 50 ms up to 12 times for one shown after a view change', () => {
    const { page, queue } = manualPage();
    const clicked = vi.fn();
    expect(clickButtonByText((c) => c.endsWith('Nuevo análisis'), page)).toBe(false);
    for (let i = 0; i < 5; i += 1) {
      expect(queue).toHaveLength(1);
      expect(queue[0].ms).toBe(50);
      queue.shift()!.fn();
    }
    document.body.innerHTML = '<div role="dialog"><button>Nuevo análisis</button></div><button disabled> Nuevo análisis</button><button> + Nuevo análisis </button>';
    document.querySelectorAll('button')[2].addEventListener('click', clicked);
    queue.shift()!.fn();
    expect(clicked).toHaveBeenCalledTimes(1);
    expect(queue).toHaveLength(0);
  });

  it('gives up silently after 12 retries', () => {
    const { page, queue } = manualPage();
    clickButtonByText(() => false, page);
    let runs = 0;
    while (queue.length > 0) {
      queue.shift()!.fn();
      runs += 1;
    }
    expect(runs).toBe(12);
  });
});

describe('"Analizar lote…"', () => {
  const batchPanel = '<button class="btn btn-primary"><svg></svg>Analizar 12</button>';
  const documentsTab = '<button class="btn btn-primary"><svg></svg> Analizar con IA</button>';

  it.each([
    ['Analizar', true],
    ['Analizar 12', true],
    ['Analizar 1.250', true],
    ['Analizar pendientes', true],
    ['Analizar con IA', false],
    ['Analizar lote', false],
    ['Reanalizar', false],
  ])('takes the caption %j as the run button: %s', (caption, expected) => {
    expect(isAnalyzeCaption(caption)).toBe(expected);
  });

  it('is disabled on the documents tab even though its "Analizar con IA" button is there', () => {
    document.body.innerHTML = documentsTab;
    const clicked = vi.fn();
    document.querySelector('button')!.addEventListener('click', clicked);
    const s = state({ view: { kind: 'project', tab: 'documents' }, project: projectOpen() });
    const analyze = item(menusFor(s)[6].items(), 'Analizar lote…');
    expect(analyze.disabled).toBe(true);
    analyze.run();
    expect(clicked).not.toHaveBeenCalled();
  });

  it('never takes a caption that only starts with "Analizar", even on the analyses screen', () => {
    document.body.innerHTML = documentsTab;
    const s = state({ view: { kind: 'project', tab: 'analysis' }, project: projectOpen() });
    expect(item(menusFor(s)[6].items(), 'Analizar lote…').disabled).toBe(true);
  });

  it('presses the batch panel\'s run button on the analyses screen, not one in a dialog or a disabled one', () => {
    document.body.innerHTML = `<div role="dialog"><button>Analizar</button></div><button disabled>Analizar</button>${batchPanel}`;
    const clicked = vi.fn();
    document.querySelectorAll('button')[2].addEventListener('click', clicked);
    const s = state({ view: { kind: 'project', tab: 'analysis' }, project: projectOpen() });
    const analyze = item(menusFor(s)[6].items(), 'Analizar lote…');
    expect(analyze.disabled).toBe(false);
    analyze.run();
    expect(clicked).toHaveBeenCalledTimes(1);
  });
});

describe('keyboard walk', () => {
  const sep: MenuItem = { kind: 'sep' };
  const section: MenuItem = { kind: 'section', label: 'S' };
  const on = (label: string): MenuItem => ({ kind: 'item', label, disabled: false, run: () => {} });
  const off = (label: string): MenuItem => ({ kind: 'item', label, disabled: true, run: () => {} });
  const items = [off('a'), sep, on('b'), section, on('c'), off('d'), sep];

  it.each([
    [-1, 1, 2],
    [2, 1, 4],
    [4, 1, 2],
    [-1, -1, 4],
    [4, -1, 2],
    [2, -1, 4],
  ] as const)('from %i in direction %i highlights %i', (from, step, to) => {
    expect(nextEnabled(items, from, step)).toBe(to);
  });

  it('finds nothing in a menu with nothing enabled', () => {
    expect(nextEnabled([off('a'), sep], -1, 1)).toBe(-1);
    expect(nextEnabled([], -1, -1)).toBe(-1);
  });
});

describe('shortcut reference', () => {
  it('writes the modifier and delete key per platform', () => {
    const mac = shortcutSections(true);
    const pc = shortcutSections(false);
    expect(mac.map((s) => s.title)).toEqual([
      'General', 'Proyectos', 'Lienzo', 'Anotar', 'Contador rápido', 'Revisión de análisis', 'Cola por confianza', 'Vista Datos', 'Documentos',
    ]);
    expect(mac[0].rows[0]).toEqual({ keys: '⌘ S', text: 'Guardar' });
    expect(pc[0].rows[0]).toEqual({ keys: 'Ctrl S', text: 'Guardar' });
    expect(pc[3].rows.find((r) => r.text === 'Deshacer y rehacer')?.keys).toBe('Ctrl Z · Ctrl ⇧ Z');
    expect(mac[3].rows.find((r) => r.text === 'Borrar la marca seleccionada')?.keys).toBe('⌫');
    expect(pc[6].rows.find((r) => r.text === 'Rechazar')?.keys).toBe('X · Supr');
  });
});
