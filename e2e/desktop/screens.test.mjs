// The analyses and results screens of a realistic project, in the real
// window at 1440 × 900 in both themes, measured and photographed: a done
// analysis of 48 images on a 96-well plate with four conditions of long
// names (batch cards, plate map, data table, results with the group chart),
// then a run of a tiled image against a Gemini stand-in on 127.0.0.1 that
// first answers 429 (the wait before the retry shows) and then answers each
// tile slowly (the tiles answered show). Screenshots go to
// e2e/.artifacts/screens/ (or QUORVEL_SHOTS_DIR).
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/screens.test.mjs
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { startDriver, waitFor } from './driver.mjs';
import { backToProject, openProject, pageEval, saveGeminiKey, shotsInBothThemes, signInLocally, startKeyring, testSandbox, writeProject } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-pantallas-0123456789';
const PROJECT = 'Citotoxicidad HeLa';
const shotDir = process.env.QUORVEL_SHOTS_DIR ? path.resolve(process.env.QUORVEL_SHOTS_DIR) : path.join(artifacts, 'screens');

const CONDITIONS = ['control DMSO 0,1 %', 'cisplatino 5 µM + DMSO 0,1 %', 'cisplatino 20 µM + DMSO 0,1 %', 'doxorrubicina 1 µM 48 h'];
const SHORT = ['ctrl', 'cis5uM', 'cis20uM', 'doxo1uM'];
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: 'Núcleo redondo, citoplasma claro', color: '#4ade80' },
  { id: 'l_muerta', name: 'Muerta', description: 'Teñida de azul', color: '#f87171' },
  { id: 'l_apop', name: 'Apoptótica', description: 'Cuerpos apoptóticos', color: '#facc15' },
];

/** A repeatable stream of numbers in [0, 1). */
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

/** Lists models; the first detection request is refused with 429 and a wait, then every call is answered slowly. */
function provider() {
  const state = { generated: 0, latency: 900, retryAfter: 6 };
  const reply = (res, status, body, headers = {}) => {
    res.writeHead(status, { 'content-type': 'application/json', ...headers });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', async () => {
      if (req.headers['x-goog-api-key'] !== KEY) return reply(res, 400, { error: { code: 400, message: 'API key not valid.', status: 'INVALID_ARGUMENT' } });
      if (req.method === 'GET' && req.url.startsWith('/v1beta/models')) {
        return reply(res, 200, { models: [{ name: 'models/gemini-2.5-flash', supportedGenerationMethods: ['generateContent'] }] });
      }
      state.generated += 1;
      if (state.generated === 1) {
        return reply(res, 429, { error: { code: 429, message: 'Resource has been exhausted (e.g. check quota).', status: 'RESOURCE_EXHAUSTED' } }, { 'retry-after': String(state.retryAfter) });
      }
      await sleep(state.latency);
      reply(res, 200, {
        candidates: [{ content: { role: 'model', parts: [{ text: JSON.stringify([{ box_2d: [400, 400, 560, 560], label: 'Viva' }]) }] }, finishReason: 'STOP' }],
        usageMetadata: { promptTokenCount: 1800, candidatesTokenCount: 40 },
        modelVersion: 'gemini-2.5-flash',
      });
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

/** The project: a done analysis of 48 images on a 96-well plate, and an empty draft for the run. */
function seedProject(projectsDir) {
  const id = 'p_pantallas';
  const folder = path.join(projectsDir, id);
  fs.mkdirSync(path.join(folder, 'images'), { recursive: true });
  const bytes = fs.readFileSync(path.join(root, 'icons', '128x128.png'));
  const rnd = random(24);
  const images = [];
  const rows = 'ABCDEFGH';
  for (let k = 0; k < 48; k++) {
    const group = k % 4;
    const replicate = Math.floor(k / 4) % 3;
    const well = `${rows[Math.floor(k / 6)]}${String((k % 6) + 1 + (group >= 2 ? 6 : 0)).padStart(2, '0')}`;
    const imageId = `img_${String(k).padStart(2, '0')}`;
    fs.writeFileSync(path.join(folder, 'images', `${imageId}.png`), bytes);
    const mean = [80, 62, 38, 30][group];
    const count = Math.max(4, Math.round(mean + (rnd() - 0.5) * 24));
    const dead = [0.06, 0.25, 0.5, 0.42][group];
    const detections = Array.from({ length: count }, (_, d) => {
      const r = rnd();
      const labelId = r < dead ? 'l_muerta' : r < dead + 0.08 ? 'l_apop' : 'l_viva';
      const w = 0.03 + rnd() * 0.03;
      return { id: `d_${k}_${d}`, shape: 'ellipse', labelId, source: 'ai', confidence: 0.6 + rnd() * 0.4, x: rnd() * (1 - w), y: rnd() * (1 - w), w, h: w };
    });
    images.push({
      id: imageId,
      name: `pocillo ${well}_${SHORT[group]}_rep${replicate + 1}_campo01.png`,
      width: 128,
      height: 128,
      status: 'done',
      detections,
      durationMs: 4000 + Math.round(rnd() * 3000),
      well,
      meta: { Condición: CONDITIONS[group], Réplica: String(replicate + 1), Tiempo: group === 3 ? '48 h' : '24 h', Operador: 'Ana Pérez', Placa: 'P-2026-117', Lote: 'HeLa-p14' },
    });
  }
  const now = Date.now();
  const done = {
    id: 'a_cis',
    name: 'Cisplatino y doxorrubicina · placa 117',
    createdAt: now - 7200_000,
    status: 'done',
    images,
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    mode: 'cloud',
    price: { input: 0.3, output: 2.5 },
    startedAt: now - 7000_000,
    finishedAt: now - 6700_000,
    durationMs: 300_000,
    usage: { calls: 52, inputTokens: 93_600, outputTokens: 41_000 },
    spentUsd: 0.1633,
    modelsUsed: ['gemini-2.5-flash', 'gemini-2.5-pro'],
    plate: { format: 96 },
    costCapUsd: 2,
  };
  const draft = { id: 'a_run', name: 'Mosaicos', createdAt: now, status: 'draft', images: [] };
  const project = {
    id,
    name: PROJECT,
    description: 'Viabilidad de HeLa tras 24 y 48 h de tratamiento',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now - 86_400_000,
    updatedAt: now,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: 'Células HeLa teñidas con azul tripán', rules: 'Contá cada célula entera', versions: [] },
    metaFields: ['Condición', 'Réplica', 'Tiempo', 'Operador', 'Placa', 'Lote'],
    tiling: { mode: 'fixed', tileSize: 256, overlap: 0.1 },
    analyses: [done, draft],
    schemaVersion: 1,
  };
  writeProject(projectsDir, project);
}

let keyring;
let fake;
let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  keyring = await startKeyring(sandbox.home);
  fake = await provider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = fake.base;
  seedProject(path.join(sandbox.home, 'Documents/Quorvel'));

  session = await startDriver(sandbox);
  await session.setWindowRect({ width: 1440, height: 900 });
  const page = pageEval(session);
  const both = (name) => shotsInBothThemes(session, shotDir, name, 350);
  const selectAnalysis = async (name) => {
    await page(`([...document.querySelectorAll('[role=option]')].find((r) => r.textContent.includes(${JSON.stringify(name)}))?.click(), true)`);
    await waitFor(() => page(`document.querySelector('[aria-label="Nombre del análisis"]')?.value === ${JSON.stringify(name)}`), 5000, `el análisis ${name}`);
  };

  await signInLocally(session);

  await check('the seeded project opens and the key is verified through its card', async () => {
    await openProject(page, PROJECT);
    await saveGeminiKey(page, KEY);
    await backToProject(page, PROJECT);
    const size = await page('[innerWidth, innerHeight]');
    console.log(`  ventana: ${size.join(' × ')}`);
  });

  await check('batch cards show whole name lines', async () => {
    await page("__t.click('Análisis', 'nav')");
    await selectAnalysis('Cisplatino y doxorrubicina · placa 117');
    await page("__t.click('Cuadrícula')");
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 48"), 10000, 'las 48 tarjetas');
    await sleep(500);
    // A name shorter than its line, or a card shorter than what it holds (its thumbnail, name and status line).
    const squeezed = await page(`[...document.querySelectorAll('.batch-card')].filter((card) => {
      const n = card.querySelector('.batch-card-name').getBoundingClientRect();
      const meta = card.querySelector('.batch-card-meta').getBoundingClientRect();
      const box = card.getBoundingClientRect();
      const thumb = card.querySelector('.thumb').getBoundingClientRect();
      return n.height < parseFloat(getComputedStyle(card.querySelector('.batch-card-name')).lineHeight) - 0.5 || meta.bottom > box.bottom + 0.5 || thumb.height < thumb.width - 1;
    }).length`);
    const card = await page(`(() => { const c = document.querySelector('.batch-card'); const g = document.querySelector('.batch-grid'); const r = (e) => e ? Math.round(e.getBoundingClientRect().height) : null; return { card: r(c), thumb: r(c.querySelector('.thumb')), name: r(c.querySelector('.batch-card-name')), grid: r(g), gridRows: getComputedStyle(g).gridTemplateRows.slice(0, 80), cv: getComputedStyle(c).contentVisibility }; })()`);
    console.log(`  tarjeta: ${JSON.stringify(card)}`);
    assert(squeezed === 0, `${squeezed} nombres aplastados`);
    await both('batch-cards');
  });

  await check('plate map', async () => {
    await page("__t.click('Placa')");
    await waitFor(() => page("!!document.querySelector('[role=grid][aria-label=\"Placa de 96 pocillos\"]')"), 5000, 'la placa');
    await sleep(300);
    for (const theme of ['dark', 'light']) {
      await page(`(document.documentElement.dataset.theme = '${theme}', true)`);
      await sleep(300);
      // The number on each well against the well's own fill, as the window draws them.
      const worst = await page(`(() => {
        const parse = (c) => (c.match(/[\\d.]+/g) || []).slice(0, 3).map(Number);
        const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
        let worst = 21;
        for (const cell of document.querySelectorAll('.plate-cell')) {
          if (!cell.textContent.trim()) continue;
          const s = getComputedStyle(cell);
          const a = lum(parse(s.color)), b = lum(parse(s.backgroundColor));
          worst = Math.min(worst, (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05));
        }
        return worst;
      })()`);
      console.log(`  contraste mínimo de los pocillos (${theme}): ${worst.toFixed(2)}:1`);
      assert(worst >= 4.5, `contraste ${worst.toFixed(2)}:1 en el tema ${theme}`);
    }
    await both('plate');
  });

  await check('data table keeps the image, state and count columns in view', async () => {
    await page("__t.click('Datos')");
    await waitFor(() => page("!!document.querySelector('[role=grid][aria-label=\"Datos por imagen\"]')"), 5000, 'la tabla');
    await sleep(300);
    const fits = async () =>
      page(`(() => {
        const box = document.querySelector('.meta-scroll').getBoundingClientRect();
        const head = [...document.querySelectorAll('.meta-grid th')];
        const inView = (text) => { const th = head.find((h) => h.textContent.trim().startsWith(text)); if (!th) return false; const r = th.getBoundingClientRect(); return r.left >= box.left - 1 && r.right <= box.right + 1; };
        const s = document.querySelector('.meta-scroll');
        return { overflow: s.scrollWidth > s.clientWidth, image: inView('Imagen'), state: inView('Estado'), cells: inView('Células'), page: document.documentElement.scrollWidth <= innerWidth };
      })()`);
    const before = await fits();
    console.log(`  tabla: ${JSON.stringify(before)}`);
    assert(before.image && before.state && before.cells && before.page, JSON.stringify(before));
    await page("(document.querySelector('.meta-scroll').scrollLeft = 10000, true)");
    await sleep(200);
    const after = await fits();
    assert(after.image && after.state && after.cells, `al desplazar: ${JSON.stringify(after)}`);
    await both('data-table-scrolled');
    await page("(document.querySelector('.meta-scroll').scrollLeft = 0, true)");
    await both('data-table');
  });

  await check('results: group chart keys whole where there is room', async () => {
    await page("__t.click('Cuadrícula')");
    assert(await page("__t.click('Ver resultados', '.batch-panel')"), 'falta "Ver resultados"');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Resultados'"), 5000, 'la pestaña de resultados');
    await sleep(1000);
    const text = await page("document.querySelector('.workspace-body').textContent");
    assert(!/NaN|undefined|Infinity/.test(text), 'número roto');
    await both('results-top');
    const chart = await page("(() => { const svg = document.querySelector('svg[aria-label^=\"Media por grupo\"]'); if (!svg) return null; svg.scrollIntoView({ block: 'center' }); return [...svg.querySelectorAll('text > title')].map((t) => t.parentElement.textContent.replace(t.textContent, '')); })()");
    console.log(`  claves del gráfico: ${JSON.stringify(chart)}`);
    assert(chart && chart.length === 4, `gráfico de grupos: ${JSON.stringify(chart)}`);
    assert(chart.every((k) => !k.includes('…')), `claves cortadas: ${JSON.stringify(chart)}`);
    await sleep(300);
    await both('results-groups');
    await page("(document.querySelector('.workspace-body')?.scrollTo?.(0, 1e6), document.scrollingElement.scrollTo(0, 1e6), true)");
    await sleep(300);
    await both('results-bottom');
  });

  await check('a run shows the wait before a retry, then the tiles answered', async () => {
    await page("__t.click('Análisis', 'nav')");
    await selectAnalysis('Mosaicos');
    await session.execute(`
      const make = (w, h) => new Promise((resolve) => {
        const c = document.createElement('canvas');
        c.width = w; c.height = h;
        const g = c.getContext('2d');
        g.fillStyle = '#12161c'; g.fillRect(0, 0, w, h);
        g.fillStyle = '#f2f2f2';
        for (let i = 0; i < 40; i++) { g.beginPath(); g.arc((i * 97) % w, (i * 61) % h, 14, 0, Math.PI * 2); g.fill(); }
        c.toBlob((b) => resolve(b), 'image/png');
      });
      const dt = new DataTransfer();
      dt.items.add(new File([await make(1100, 800)], 'campo grande_mosaico_40x.png', { type: 'image/png' }));
      dt.items.add(new File([await make(220, 200)], 'pocillo D05_cis5uM_rep2.png', { type: 'image/png' }));
      const head = document.querySelector('.batch-panel .batch-head');
      head.dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: dt }));
      head.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt }));
      head.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt }));
      return true;`);
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 2"), 20000, 'las dos imágenes');
    await waitFor(() => page("__t.click('Analizar 2')"), 10000, 'el botón Analizar 2');
    await waitFor(() => page("document.querySelector('[role=dialog]')?.innerText.includes('Analizar 2 imágenes')"), 5000, 'el diálogo de análisis');
    await page("__t.click('Analizar', '[role=dialog]')");
    const panel = () => page("document.querySelector('.batch-panel')?.innerText ?? ''");
    // The text that showed the notice, read once: the wait is short and may be over at a second look.
    const shown = (re) => async () => {
      const text = await panel();
      return re.test(text) ? text : null;
    };
    const waiting = await waitFor(shown(/se reintenta en \d+ s/), 15000, 'el aviso de reintento');
    console.log(`  ${waiting.match(/El proveedor[^\n]*/)?.[0]}`);
    assert(waiting.includes('El proveedor limitó los pedidos: se reintenta en'), waiting);
    await both('progress-retry');
    const tiles = await waitFor(shown(/Mosaicos de la imagen en curso: [1-9]\d* de \d+/), 30000, 'los mosaicos respondidos');
    console.log(`  ${tiles.match(/Mosaicos de[^\n]*/)?.[0]} · tarjeta: ${tiles.match(/\d+\/\d+ mosaicos/)?.[0]}`);
    assert(/\d+\/\d+ mosaicos/.test(tiles), `la tarjeta no muestra los mosaicos: ${tiles}`);
    await both('progress-tiles');
    await waitFor(async () => (await panel()).includes('Análisis terminado'), 60000, 'el final del análisis');
  });
} catch (err) {
  fail('screens in the real window', err);
} finally {
  if (session) await session.close();
  if (fake) fake.server.close();
  if (keyring && keyring.exitCode === null) keyring.kill('SIGTERM');
}
finish();
