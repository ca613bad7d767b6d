import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setRecordsHost } from '../detection/analysisRecords';
import { appStore } from '../project/appStore';
import type { Analysis, AnalysisImage, AuditEntry, Detection, Label, Project } from '../project/types';
import { formatDateTime } from '../shell/format';
import { testAnalysis, testImage, testProject } from './testHost';

vi.mock('../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => undefined,
  useStoredPicture: () => ({ preview: undefined, src: undefined, wantFull: () => undefined }),
}));

const { ResultsTab } = await import('./ResultsTab');

const initial = appStore.getState();
const widthDescriptor = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientWidth');

const VIVA: Label = { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' };
const MUERTA: Label = { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' };

let seq = 0;
function dets(labelId: string, n: number, extra: Partial<Detection> = {}): Detection[] {
  return Array.from({ length: n }, () => ({
    id: `d_${seq++}`,
    shape: 'ellipse' as const,
    x: 0.1,
    y: 0.1,
    w: 0.1,
    h: 0.1,
    labelId,
    source: 'ai' as const,
    ...extra,
  }));
}

function image(id: string, viva: number, muerta: number, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return testImage(id, { detections: [...dets(VIVA.id, viva), ...dets(MUERTA.id, muerta)], ...extra });
}

/** Lets the sections under the charts, shown one per frame after them, arrive. */
async function settle() {
  for (let waited = 0; waited < 2000 && document.querySelector('.results-body') && !document.querySelector('.results-details'); waited += 10) {
    // Each act hands React the section that came due meanwhile.
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
}

async function mount(analyses: Analysis[], extra: Partial<Project> = {}) {
  appStore.setState({ project: testProject(analyses, { labels: [VIVA, MUERTA], ...extra }), view: { kind: 'project', tab: 'results' } });
  const result = render(<ResultsTab />);
  await settle();
  return result;
}

const project = () => appStore.getState().project!;

beforeEach(() => {
  process.env.TZ = 'America/Argentina/Buenos_Aires';
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => 600 });
  setRecordsHost({
    project: () => appStore.getState().project,
    updateProject: (fn) => appStore.setState((s) => ({ project: s.project ? fn(s.project) : s.project })),
    saveNow: async () => {},
    toast: () => {},
    userEmail: () => 'ana@lab.ar',
    projectsDir: () => '/r',
    runningAnalysisId: () => null,
    copyImage: async () => {},
    deleteImage: async () => {},
    now: () => 1000,
  });
});

afterEach(() => {
  cleanup();
  setRecordsHost(null);
  appStore.setState(initial, true);
  if (widthDescriptor) Object.defineProperty(HTMLElement.prototype, 'clientWidth', widthDescriptor);
});

describe('analyses offered', () => {
  it('shows the empty state when no analysis has a done image, and leads to the analyses', async () => {
    const user = userEvent.setup();
    await mount([testAnalysis([], { status: 'draft' }), testAnalysis([testImage('img_1', { status: 'pending' })], { id: 'a_2', status: 'paused' })]);
    expect(screen.getByRole('heading', { name: 'Resultados' })).toBeInTheDocument();
    expect(screen.getByText('Todavía no hay resultados')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Ir a Análisis' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' });
  });

  it('offers the newest first, follows a focus once and then the picker', async () => {
    const user = userEvent.setup();
    appStore.setState({ focus: { analysisId: 'a_old' } });
    await mount([
      testAnalysis([image('img_1', 1, 0)], { id: 'a_old', name: 'Viejo', startedAt: 1000 }),
      testAnalysis([image('img_2', 2, 0)], { id: 'a_new', name: 'Nuevo', createdAt: 5000 }),
    ]);
    const picker = () => screen.getByRole('button', { expanded: false, name: /Viejo|Nuevo/ });
    expect(picker()).toHaveTextContent('Viejo');
    expect(appStore.getState().focus).toEqual({});
    await user.click(picker());
    const entries = screen.getAllByRole('menuitem').map((m) => m.textContent);
    expect(entries[0]).toMatch(/^Nuevo — /);
    expect(entries[1]).toMatch(/^Viejo — .* · 1 imagen$/);
    await user.click(screen.getByRole('menuitem', { name: /^Nuevo/ }));
    expect(picker()).toHaveTextContent('Nuevo');
    act(() => appStore.setState({ focus: { analysisId: 'a_old' } }));
    expect(picker()).toHaveTextContent('Viejo');
  });
});

describe('comparison', () => {
  it('compares A with another analysis and leaves the comparison again', async () => {
    const user = userEvent.setup();
    await mount([
      testAnalysis([image('img_1', 3, 1)], { id: 'a_1', name: 'Lote A', startedAt: 2000 }),
      testAnalysis([image('img_1', 2, 2)], { id: 'a_2', name: 'Lote B', startedAt: 1000 }),
    ]);
    const toggle = screen.getByRole('button', { name: 'Comparar con otro análisis' });
    expect(toggle).toHaveAttribute('aria-pressed', 'false');
    await user.click(toggle);
    expect(screen.getByRole('button', { name: 'Salir de la comparación' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('img', { name: 'Comparación por etiqueta' })).toBeInTheDocument();
    const pickers = document.querySelectorAll('.results-picker');
    expect([...pickers].map((p) => p.querySelector('.results-picker-prefix')?.textContent + ' ' + p.querySelector('.results-picker-name')?.textContent)).toEqual(['A Lote A', 'B Lote B']);
    expect(document.querySelector('.results-kpis')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Salir de la comparación' }));
    expect(document.querySelector('.results-kpis')).not.toBeNull();
  });

  it('offers no comparison with a single analysis', async () => {
    await mount([testAnalysis([image('img_1', 1, 0)])]);
    expect(screen.queryByRole('button', { name: 'Comparar con otro análisis' })).toBeNull();
  });
});

describe('banners', () => {
  it.each([
    ['paused', 3, 'Análisis pausado: 3 imágenes quedaron sin analizar y no se cuentan acá.', true],
    ['cancelled', 1, 'Análisis cancelado: 1 imagen quedó sin analizar y no se cuentan acá.', false],
  ] as const)('%s with %i pending', async (status, pending, text, button) => {
    const images = [image('img_1', 2, 1), ...Array.from({ length: pending }, (_, i) => testImage(`img_p${i}`, { status: 'pending' as const }))];
    await mount([testAnalysis(images, { status })]);
    expect(screen.getByText(text)).toBeInTheDocument();
    const go = screen.queryByRole('button', { name: 'Ir al análisis' });
    expect(!!go).toBe(button);
    if (go) {
      await userEvent.setup().click(go);
      expect(appStore.getState().focus).toEqual({ analysisId: 'a_1' });
    }
  });

  it('says the numbers follow a running analysis, and they do', async () => {
    await mount([testAnalysis([image('img_1', 2, 1), testImage('img_2', { status: 'running' })], { status: 'running' })]);
    expect(screen.getByText('Análisis en curso: los números se actualizan a medida que avanza.')).toBeInTheDocument();
    expect(screen.getByText('Total de células').parentElement!.parentElement).toHaveTextContent('3');
    act(() =>
      appStore.setState((s) => ({
        project: {
          ...s.project!,
          analyses: [{ ...s.project!.analyses[0], images: [s.project!.analyses[0].images[0], image('img_2', 4, 0)] }],
        },
      })),
    );
    const card = screen.getByText('Total de células').parentElement!.parentElement!;
    expect(card).toHaveTextContent('Total de células7');
    expect(card).toHaveTextContent('3,5 por imagen · desvío 0,7');
  });
});

describe('key figures and charts', () => {
  it('draws the key figures and charts first and the sections under them a frame later', async () => {
    appStore.setState({ project: testProject([testAnalysis([image('img_1', 2, 1)])], { labels: [VIVA, MUERTA] }) });
    render(<ResultsTab />);
    expect(screen.getByRole('img', { name: 'Células por etiqueta' })).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'Conteo por imagen' })).toBeInTheDocument();
    expect(document.querySelector('.results-table')).toBeNull();
    expect(document.querySelector('.results-body')).toHaveAttribute('aria-busy', 'true');
    // The sections come one by one, in page order, and all of them come.
    const seen: string[] = [];
    for (let waited = 0; waited < 2000 && document.querySelector('.results-body[aria-busy="true"]'); waited += 5) {
      await act(async () => {
        await new Promise((resolve) => setTimeout(resolve, 5));
      });
      const titles = [...document.querySelectorAll('.results-body > .section-card .section-card-title, .results-body > .results-details summary')].map((t) => t.textContent ?? '');
      if (titles.length > 0 && titles.join('|') !== seen.at(-1)) seen.push(titles.join('|'));
    }
    expect(document.querySelector('.results-body')).toHaveAttribute('aria-busy', 'false');
    expect(document.querySelector('.results-table')).not.toBeNull();
    expect(seen.length).toBeGreaterThan(2);
    // Each step keeps what the one before showed, on top.
    for (let i = 1; i < seen.length; i++) expect(seen[i].startsWith(seen[i - 1])).toBe(true);
    expect(seen.at(-1)).toMatch(/Detalles técnicos/);
  });

  it('shows totals, images with errors, and a card per label', async () => {
    await mount([testAnalysis([image('img_1', 3, 1), image('img_2', 5, 1), testImage('img_3', { status: 'error', error: 'x' })])]);
    const cards = [...document.querySelectorAll('.results-kpis > .stat-card')].map((c) => c.textContent);
    expect(cards).toEqual([
      'Total de células105,0 por imagen · desvío 1,4',
      'Imágenes analizadas21 con error',
      'Viva880,0 % · 4,0 por imagen',
      'Muerta220,0 % · 1,0 por imagen',
    ]);
    expect(document.querySelector<HTMLElement>('.results-kpis')!.style.gridTemplateColumns).toBe('repeat(4, minmax(0, 1fr))');
    // The group comparison sits under the charts; without data fields it invites to load them.
    expect(screen.getByText('Cargá Condición y Réplica de cada imagen para comparar grupos')).toBeInTheDocument();
  });

  it('does not say «Sin errores» of images whose detections were left out', async () => {
    const unknown = 'La IA devolvió 9 detecciones con etiquetas desconocidas («Célula»); no se contaron.';
    await mount([testAnalysis([testImage('img_1', { issues: [unknown] }), testImage('img_2', { issues: [unknown] }), image('img_3', 1, 0)])]);
    const analysed = [...document.querySelectorAll('.results-kpis > .stat-card')].map((c) => c.textContent)[1];
    expect(analysed).toBe('Imágenes analizadas32 con avisos');
    cleanup();
    await mount([testAnalysis([image('img_1', 1, 0)])]);
    expect([...document.querySelectorAll('.results-kpis > .stat-card')].map((c) => c.textContent)[1]).toBe('Imágenes analizadas1Sin errores');
  });

  it('never prints NaN, Infinity or undefined for a single image', async () => {
    const { container } = await mount([testAnalysis([image('img_1', 0, 0)])], { pixelSizeUm: 0.5 });
    fireEvent.click(screen.getByText(/^Detalles técnicos/));
    expect(container.textContent).not.toMatch(/NaN|Infinity|undefined/);
    expect(screen.getByText('Total de células').parentElement!.parentElement).toHaveTextContent('0,0 por imagen · desvío –');
  });

  it.each([
    [14, 'Conteo por imagen', '14 imágenes'],
    [15, 'Distribución del conteo por imagen', '15 imágenes'],
  ])('%i done images draw the %s chart', async (n, name, detail) => {
    await mount([testAnalysis(Array.from({ length: n }, (_, i) => image(`img_${i}`, i, 1)))]);
    expect(screen.getByRole('img', { name })).toBeInTheDocument();
    expect(screen.getByText(detail)).toBeInTheDocument();
    expect(screen.getByRole('img', { name: 'Células por etiqueta' })).toBeInTheDocument();
  });

  it('lists five labels in one compact box', async () => {
    const labels = ['A', 'B', 'C', 'D', 'E'].map((n, i) => ({ id: `l_${n}`, name: n, description: '', color: `#00000${i}` }));
    appStore.setState({
      project: testProject([testAnalysis([testImage('img_1', { detections: labels.flatMap((l) => dets(l.id, 1)) })])], { labels }),
    });
    render(<ResultsTab />);
    await settle();
    const box = document.querySelector<HTMLElement>('.results-kpi-labels')!;
    expect(box.style.gridColumn).toBe('span 4');
    expect(box.querySelectorAll('.results-kpi-label')).toHaveLength(5);
    expect(box).toHaveTextContent('A120,0 %');
    expect(document.querySelector<HTMLElement>('.results-kpis')!.style.gridTemplateColumns).toBe('repeat(6, minmax(0, 1fr))');
  });
});

describe('per-image table', () => {
  it('sorts names ascending, descending, then back; counts descending, then back; and opens a row', async () => {
    const user = userEvent.setup();
    await mount([
      testAnalysis([
        image('img_a', 5, 0, { name: 'campo 2.tif' }),
        image('img_b', 1, 0, { name: 'campo 10.tif' }),
        image('img_c', 3, 0, { name: 'Campo 1.tif' }),
      ]),
    ]);
    const table = document.querySelector('.results-table') as HTMLElement;
    const order = () => [...table.querySelectorAll('tbody tr')].map((r) => r.firstChild!.textContent);
    const header = (name: string) => within(table).getByRole('button', { name });
    const original = ['campo 2.tif', 'campo 10.tif', 'Campo 1.tif'];
    expect(order()).toEqual(original);
    await user.click(header('Imagen'));
    expect(order()).toEqual(['Campo 1.tif', 'campo 2.tif', 'campo 10.tif']);
    expect(header('Imagen').closest('th')).toHaveAttribute('aria-sort', 'ascending');
    await user.click(header('Imagen'));
    expect(order()).toEqual(['campo 10.tif', 'campo 2.tif', 'Campo 1.tif']);
    expect(header('Imagen').closest('th')).toHaveAttribute('aria-sort', 'descending');
    await user.click(header('Imagen'));
    expect(order()).toEqual(original);
    expect(header('Imagen').closest('th')).toHaveAttribute('aria-sort', 'none');
    await user.click(header('Viva'));
    expect(order()).toEqual(['campo 2.tif', 'Campo 1.tif', 'campo 10.tif']);
    await user.click(header('Viva'));
    expect(order()).toEqual(original);
    const footer = [...table.querySelectorAll('tfoot tr')].map((r) => r.textContent);
    expect(footer).toEqual(['Total909', 'Promedio3,00,03,0', 'Desvío2,00,02,0']);
    await user.click(within(table).getByText('campo 2.tif'));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'analysis' });
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_a' });
  });

  it('draws only the rows near the view of a long table, following the scroll', async () => {
    const user = userEvent.setup();
    const images = Array.from({ length: 300 }, (_, i) => image(`img_${i}`, i % 7, 1, { name: `campo ${i + 1}.tif` }));
    await mount([testAnalysis(images)]);
    const table = document.querySelector('.results-table') as HTMLElement;
    const names = () => [...table.querySelectorAll('tbody tr:not(.results-table-spacer)')].map((r) => r.firstChild!.textContent);
    expect(table).toHaveAttribute('aria-rowcount', '304');
    expect(names()).toHaveLength(26);
    expect(names()[0]).toBe('campo 1.tif');

    const box = table.closest('.results-table-scroll') as HTMLElement;
    box.scrollTop = 150 * 33;
    fireEvent.scroll(box);
    expect(names()[0]).toBe('campo 139.tif');
    expect(names()).toContain('campo 151.tif');
    const drawn = within(table).getByText('campo 151.tif').closest('tr')!;
    expect(drawn).toHaveAttribute('aria-rowindex', '152');
    // The spacers keep the whole table's height: 138 rows above, 124 below.
    const spacers = [...table.querySelectorAll<HTMLElement>('.results-table-spacer')].map((r) => r.style.height);
    expect(spacers).toEqual([`${138 * 33}px`, `${124 * 33}px`]);
    // The footer still sums every image, drawn or not.
    expect(table.querySelector('tfoot tr')!.textContent).toBe('Total8973001.197');

    await user.click(drawn);
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_150' });
  });
});

describe('technical details', () => {
  const open = () => fireEvent.click(screen.getByText(/^Detalles técnicos/));

  it('pages 450 audit entries by 200, keeps the limit across filters, and names deleted images', async () => {
    const user = userEvent.setup();
    const audit: AuditEntry[] = Array.from({ length: 450 }, (_, i) => ({
      action: i % 2 === 1 ? 'delete' : 'relabel',
      imageId: i === 449 ? 'img_gone' : 'img_1',
      from: 'Viva',
      to: i % 2 === 1 ? undefined : 'Muerta',
      at: Date.UTC(2025, 2, 5, 17, 20) + i * 60000,
      user: 'ana@lab.ar',
    }));
    await mount([testAnalysis([image('img_1', 1, 0, { name: 'campo.tif' })], { audit })]);
    open();
    const section = screen.getByText('Registro de cambios').closest('section')!;
    const rows = () => section.querySelectorAll('tbody tr');
    expect(section).toHaveTextContent('450 entradas');
    expect(rows()).toHaveLength(200);
    const newest = rows()[0];
    expect(newest).toHaveTextContent('imagen eliminada');
    expect(newest).not.toHaveClass('clickable');
    expect(newest).toHaveTextContent('Borró detección');
    expect(rows()[1]).toHaveTextContent('Cambió etiquetacampo.tifViva → Muerta');
    const filter = within(section).getByRole('combobox', { name: 'Filtrar por acción' });
    expect([...filter.querySelectorAll('option')].map((o) => o.textContent)).toEqual(['Todas las acciones', 'Cambió etiqueta', 'Borró detección']);
    await user.click(within(section).getByRole('button', { name: 'Ver 200 más' }));
    expect(rows()).toHaveLength(400);
    await user.selectOptions(filter, 'relabel');
    expect(rows()).toHaveLength(225);
    await user.selectOptions(filter, '');
    await user.click(within(section).getByRole('button', { name: 'Ver 50 más' }));
    expect(rows()).toHaveLength(450);
    expect(within(section).queryByRole('button', { name: /^Ver / })).toBeNull();
    await user.click(rows()[1]);
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_1' });
  });

  it('invites corrections without entries and shows the lock', async () => {
    await mount([testAnalysis([image('img_1', 1, 0)], { locked: { at: Date.UTC(2025, 2, 5, 17, 20), by: 'ana@lab.ar' } })]);
    open();
    const section = screen.getByText('Registro de cambios').closest('section')!;
    expect(section).toHaveTextContent(`Bloqueado por ana@lab.ar el ${formatDateTime(Date.UTC(2025, 2, 5, 17, 20))}`);
    expect(section).toHaveTextContent('Sin correcciones manuales. Cada cambio que hagas al revisar las imágenes queda registrado acá con fecha y usuario.');
    expect(within(section).queryByRole('combobox')).toBeNull();
  });

  it('traces the run with its cost at the own price, the cap and the per-image share', async () => {
    await mount([
      testAnalysis([image('img_1', 1, 0), image('img_2', 1, 0)], {
        provider: 'gemini',
        model: 'gemini-3.8-flash',
        promptVersionName: 'v2',
        exampleCount: 12,
        startedAt: Date.UTC(2025, 2, 5, 17, 20),
        durationMs: 185000,
        usage: { calls: 4, inputTokens: 1_000_000, outputTokens: 100_000 },
        price: { input: 1, output: 10 },
        costCapUsd: 5,
        runConfig: { tiling: { mode: 'fixed', tileSize: 1024, overlap: 0.15 } },
        promptSnapshot: JSON.stringify({ about: 'Células HeLa', rules: 'Contá solo las enteras' }),
      }),
    ]);
    open();
    const rows = [...document.querySelectorAll('.results-trace-row')].map((r) => r.textContent);
    expect(rows).toEqual([
      'ProveedorGoogle Gemini',
      'Modelogemini-3.8-flash',
      'Versión del promptv2',
      'Ejemplos de entrenamiento12',
      'Modo de detecciónIA en la nube',
      'MosaicosSiempre, 1024 px, superposición 15 %',
      'Ajustes de imagen enviados a la IANo (imagen original)',
      `Fecha${formatDateTime(Date.UTC(2025, 2, 5, 17, 20))}`,
      'Duración3 min 5 s',
      'EstadoAbierto (admite correcciones)',
      'Llamadas al modelo4',
      'Tokens de entrada1.000.000',
      'Tokens de salida100.000',
      expect.stringMatching(/^CostoUS\$\s2,00 · US\$\s1,00 por imagen · tope US\$\s5,00$/),
    ]);
  });

  it('words an unknown price and a current one', async () => {
    await mount([
      testAnalysis([image('img_1', 1, 0)], { model: 'modelo-propio', usage: { calls: 1, inputTokens: 10, outputTokens: 1 } }),
    ]);
    open();
    expect(screen.getByText('Precio desconocido · cargalo en Configuración')).toBeInTheDocument();
    cleanup();
    appStore.setState({ settings: { ...appStore.getState().settings, prices: { 'modelo-propio': { input: 1, output: 1 } } } });
    render(<ResultsTab />);
    await settle();
    open();
    expect(screen.getByText(/ · precio actual del modelo$/)).toBeInTheDocument();
  });

  it('measures correction quality per label and lists failed images', async () => {
    const user = userEvent.setup();
    const detections = [
      ...dets(VIVA.id, 3),
      ...dets(VIVA.id, 1, { deleted: true }),
      ...dets(MUERTA.id, 1, { aiLabelId: VIVA.id }),
      ...dets(MUERTA.id, 1, { source: 'manual', reviewed: true }),
    ];
    await mount([testAnalysis([testImage('img_1', { detections }), testImage('img_e', { status: 'error', name: 'roto.tif' })])]);
    open();
    const section = screen.getByText('Calidad').closest('section')!;
    expect(section).toHaveTextContent('50,0 %de las detecciones se corrigieron a mano');
    expect(section).toHaveTextContent('5 detectadas por la IA · 1 con etiqueta cambiada · 1 borradas · 1 agregadas a mano');
    expect(section).toHaveTextContent('Detecciones revisadas en la cola por confianza: 1');
    expect(section).toHaveTextContent('Viva40,0 %2 de 5');
    expect(section).toHaveTextContent('Muerta100,0 %1 de 1');
    await user.click(within(section).getByRole('button', { name: /roto\.tif/ }));
    expect(within(section).getByText('Error desconocido')).toBeInTheDocument();
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_e' });
  });
});

describe('size, plate and counting chamber', () => {
  it('asks for a calibration when no image has one', async () => {
    await mount([testAnalysis([image('img_1', 2, 0)])]);
    const section = screen.getByText('Tamaño y densidad').closest('section')!;
    expect(section).toHaveTextContent('Sin calibración no se pueden informar tamaños');
    expect(within(section).getByRole('button', { name: 'Calibrar' })).toBeInTheDocument();
  });

  it('sums sizes over calibrated images and warns about the others', async () => {
    // 100 × 100 px at 1 µm/px: a 0.1 × 0.1 ellipse is 10 µm across; the field is 0.01 mm².
    await mount([
      testAnalysis([
        image('img_1', 2, 1, { pixelSizeUm: 1 }),
        image('img_2', 2, 0, { pixelSizeUm: 1 }),
        image('img_3', 2, 0),
      ]),
    ]);
    const section = screen.getByText('Tamaño y densidad').closest('section')!;
    expect(section).toHaveTextContent('2 imágenes calibradas · diámetro equivalente (círculo de igual área)');
    expect(section).toHaveTextContent('1 de 3 imágenes sin calibración: se excluyen de tamaño y densidad.');
    const rows = [...section.querySelectorAll('tbody tr, tfoot tr')].map((r) => r.textContent!.trim());
    expect(rows[0]).toBe('Viva410,0 µm ± 0,0078,5 µm² ± 0,00200 cél/mm² ± 0,00');
    expect(rows[1]).toBe('Muerta110,0 µm78,5 µm²50,0 cél/mm² ± 70,7');
    expect(rows[2]).toBe('Total510,0 µm ± 0,00250 cél/mm² ± 70,7');
    expect(within(section).getByRole('img', { name: 'Histograma del diámetro por etiqueta' })).toBeInTheDocument();
  });

  it('follows the project calibration when it changes under the open tab', async () => {
    await mount([testAnalysis([image('img_1', 2, 1)])]);
    expect(screen.getByText('Tamaño y densidad').closest('section')).toHaveTextContent('Sin calibración');
    act(() => appStore.setState((s) => ({ project: { ...s.project!, pixelSizeUm: 1 } })));
    const section = screen.getByText('Tamaño y densidad').closest('section')!;
    expect(section).toHaveTextContent('1 imagen calibrada');
    expect(section.querySelector('tbody tr')!.textContent!.trim()).toBe('Viva210,0 µm ± 0,0078,5 µm² ± 0,00200 cél/mm²');
  });

  it('shows the plate read-only with its wells in order, and opens a well', async () => {
    const user = userEvent.setup();
    await mount([
      testAnalysis(
        [
          image('img_b', 2, 0, { well: 'B01' }),
          image('img_a', 1, 1, { well: 'A02' }),
          testImage('img_p', { well: 'A02', status: 'pending' }),
          testImage('img_q', { well: 'C03', status: 'pending' }),
        ],
        { plate: { format: 96 } },
      ),
    ]);
    const section = screen.getByText('Placa de 96 pocillos').closest('section')!;
    const rows = [...section.querySelectorAll('tbody tr')].map((r) => r.textContent);
    expect(rows).toEqual(['A021 / 2112', 'B011202', 'C030 / 1–––']);
    await user.click(within(section).getByRole('gridcell', { name: /^B01/ }));
    expect(appStore.getState().focus).toEqual({ analysisId: 'a_1', imageId: 'img_b' });
  });

  it('shows a long table of wells in two turns: the rows its box shows with the plate, every other well after that frame', async () => {
    const wellNames = Array.from({ length: 40 }, (_, i) => `${'ABCD'[Math.floor(i / 12)]}${String((i % 12) + 1).padStart(2, '0')}`);
    const analysis = testAnalysis(
      wellNames.map((well, i) => image(`img_${i}`, 1 + (i % 3), 1, { well })),
      { plate: { format: 96 } },
    );
    appStore.setState({ project: testProject([analysis], { labels: [VIVA, MUERTA] }) });
    const { PlateSection } = await import('./components/ResultsPlate');
    const { computeAnalysisStats } = await import('../project/metrics');
    render(<PlateSection stats={computeAnalysisStats(analysis, [VIVA, MUERTA])} />);
    const section = screen.getByText('Placa de 96 pocillos').closest('section')!;
    const wellsShown = () => [...section.querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent);
    expect(wellsShown()).toEqual(wellNames.slice(0, 12));
    expect(section).toHaveAttribute('aria-busy', 'true');
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 60));
    });
    expect(wellsShown()).toEqual(wellNames);
    expect(section).not.toHaveAttribute('aria-busy');
    expect(section.querySelectorAll('tbody tr')[39].textContent).toBe('D041112');
  });

  it('has no plate section without a plate', async () => {
    await mount([testAnalysis([image('img_1', 1, 0, { well: 'A01' })])]);
    expect(document.querySelector('.results-table')).not.toBeNull();
    expect(screen.queryByText(/^Placa de/)).toBeNull();
    expect(screen.queryByText('Cámara de Neubauer')).toBeNull();
  });

  it('lists counting-chamber results and removes a grid with undo', async () => {
    const user = userEvent.setup();
    const grid = { box: { x: 0, y: 0, w: 0.9, h: 0.9 }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds: [VIVA.id] };
    await mount([
      testAnalysis([
        image('img_1', 4, 1, { name: 'camara1.tif', hemocytometer: grid }),
        image('img_2', 2, 0, { name: 'camara2.tif', hemocytometer: grid }),
      ]),
    ]);
    const section = screen.getByText('Cámara de Neubauer').closest('section')!;
    expect(section).toHaveTextContent('2 imágenes con cuadrícula · promedio por cuadro × 10⁴ × dilución · células/mL');
    // All detections sit in the top-left square: 5 cells over 4 squares × 10⁴ × 2.
    expect(section.querySelector('tbody tr')!.textContent).toBe('camara1.tif42,052,50 × 10⁴2,00 × 10⁴80,0 %');
    expect([...section.querySelectorAll('tfoot tr')].map((r) => r.textContent)).toEqual([
      'Promedio1,75 × 10⁴1,50 × 10⁴90,0 %',
      'Desvío1,06 × 10⁴7,07 × 10³14,1 %',
    ]);
    await user.click(within(section).getByRole('button', { name: 'Quitar la cuadrícula de camara1.tif' }));
    expect(project().analyses[0].images[0].hemocytometer).toBeUndefined();
    const toast = appStore.getState().toasts.at(-1)!;
    expect(toast.text).toBe('Se quitó la cuadrícula de «camara1.tif»');
    act(() => toast.action!.run());
    expect(project().analyses[0].images[0].hemocytometer).toEqual(grid);
  });

  it.each([
    // One image without live labels: its live figures are missing and the
    // averages are those of the other image alone, with no spread.
    ['one grid without live labels', [VIVA.id], ['Promedio1,75 × 10⁴2,00 × 10⁴80,0 %', 'Desvío1,06 × 10⁴––']],
    // No image with live labels: nothing to average, never NaN or 0 %.
    ['no grid with live labels', [], ['Promedio1,75 × 10⁴––', 'Desvío1,06 × 10⁴––']],
  ])('averages the chamber figures over the images that have them: %s', async (_, firstLive, footer) => {
    const grid = (liveLabelIds: string[]) => ({ box: { x: 0, y: 0, w: 0.9, h: 0.9 }, squares: [0, 2, 6, 8], dilution: 2, liveLabelIds });
    await mount([
      testAnalysis([
        image('img_1', 4, 1, { name: 'camara1.tif', hemocytometer: grid(firstLive) }),
        image('img_2', 2, 0, { name: 'camara2.tif', hemocytometer: grid([]) }),
      ]),
    ]);
    const section = screen.getByText('Cámara de Neubauer').closest('section')!;
    expect(section.querySelectorAll('tbody tr')[1].textContent).toBe('camara2.tif42,021,00 × 10⁴––');
    expect([...section.querySelectorAll('tfoot tr')].map((r) => r.textContent)).toEqual(footer);
    expect(section.textContent).not.toContain('NaN');
  });
});
