// Text contrast in the real window at 1440 × 900, in both themes: on the
// training, prompt, analysis (list, plate map, data table, history), editor,
// results, settings and projects screens of a seeded project, every visible text's colour against
// the background it is painted on (opacity and alpha composed, as the
// window computes them) reaches 4.5:1 (large text 3:1); the texts that were
// found too faint are measured again from the screenshot's own pixels; on
// the plate map the lowest count stands 3:1 apart from every empty well.
// Screenshots go to e2e/.artifacts/contrast/ (or QUORVEL_SHOTS_DIR).
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/contrast.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { startDriver, waitFor } from './driver.mjs';
import { pageEval, setTheme, signInLocally, testSandbox, writeProject } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const shotDir = process.env.QUORVEL_SHOTS_DIR ? path.resolve(process.env.QUORVEL_SHOTS_DIR) : path.join(artifacts, 'contrast');
const PROJECT = 'Contraste de textos';
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: 'Núcleo redondo', color: '#4ade80' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#f87171' },
];

/** A project with one training image (one example: "pocos"), and an analysis with counts 0, 1, 6 and 40, one failed image and one not analysed. */
function seedProject(projectsDir) {
  const id = 'p_contraste';
  const bytes = fs.readFileSync(path.join(root, 'icons', '128x128.png'));
  const now = Date.now();
  const box = (k) => ({ x: 0.05 + (k % 8) * 0.11, y: 0.05 + Math.floor(k / 8) * 0.16, w: 0.06, h: 0.06 });
  const dets = (n, tag) => Array.from({ length: n }, (_, k) => ({ id: `d_${tag}_${k}`, shape: 'ellipse', ...box(k), labelId: k % 3 ? 'l_viva' : 'l_muerta', source: 'ai', confidence: 0.5 + (k % 5) / 10 }));
  const image = (n, well, status, count, extra = {}) => ({ id: `img_${n}`, name: `pocillo ${well}_campo01.png`, width: 128, height: 128, status, detections: status === 'done' ? dets(count, n) : [], well, meta: { Condición: n % 2 ? 'control' : 'tratada' }, ...extra });
  const images = [
    image('a', 'A01', 'done', 0),
    image('b', 'A02', 'done', 1),
    image('c', 'A03', 'done', 6),
    image('d', 'A04', 'done', 40),
    image('e', 'A05', 'error', 0, { error: 'El proveedor no respondió a tiempo (tiempo de espera agotado).' }),
    image('f', 'A06', 'pending', 0),
  ];
  const doc = {
    id,
    name: PROJECT,
    description: 'Textos y colores en los dos temas',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now - 86_400_000,
    updatedAt: now,
    labels: LABELS,
    trainingImages: [{ id: 'img_t', name: 'entrenamiento_01.png', width: 128, height: 128, addedAt: now - 3_600_000, marks: [{ id: 'm_1', shape: 'ellipse', x: 0.3, y: 0.3, w: 0.2, h: 0.2, labelId: 'l_viva' }] }],
    prompt: { about: 'Células HeLa teñidas con azul tripán', rules: 'Contá cada célula entera', versions: [] },
    metaFields: ['Condición'],
    analyses: [
      {
        id: 'a_lote',
        name: 'Lote con un error',
        createdAt: now - 7_200_000,
        status: 'done',
        images,
        provider: 'gemini',
        model: 'gemini-2.5-flash',
        mode: 'cloud',
        price: { input: 0.3, output: 2.5 },
        startedAt: now - 7_000_000,
        finishedAt: now - 6_900_000,
        durationMs: 100_000,
        usage: { calls: 5, inputTokens: 9_000, outputTokens: 900 },
        spentUsd: 0.005,
        plate: { format: 96 },
      },
    ],
    schemaVersion: 1,
  };
  const file = writeProject(projectsDir, doc);
  for (const name of ['img_t', ...images.map((i) => i.id)]) fs.writeFileSync(path.join(path.dirname(file), 'images', `${name}.png`), bytes);
}

// In the page: WCAG contrast of colours as computed styles give them.
const COLOUR = `
  const parse = (c) => {
    let m = /^rgba?\\(([^)]+)\\)$/.exec(c);
    if (m) { const p = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; }
    m = /^color\\(srgb ([^)]+)\\)$/.exec(c);
    if (m) { const p = m[1].split(/[\\s\\/]+/).filter(Boolean).map(Number); return [p[0] * 255, p[1] * 255, p[2] * 255, p.length > 3 ? p[3] : 1]; }
    return null;
  };
  const lum = ([r, g, b]) => { const f = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; }; return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b); };
  const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
  const over = (top, under, alpha) => [0, 1, 2].map((i) => top[i] * alpha + under[i] * (1 - alpha));
`;

/**
 * Every visible text of the page against what it is painted on: the
 * backgrounds of its ancestors composed down to the first opaque one, its
 * colour's alpha times the opacities on the way. Texts over a picture, a
 * gradient or a canvas are left out (their background is not a colour), as
 * are disabled controls.
 */
const AUDIT = `(() => {
  ${COLOUR}
  const failures = [];
  let checked = 0;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const el = node.parentElement;
    if (!el || seen.has(el) || !node.textContent.trim()) continue;
    seen.add(el);
    if (el.closest('svg, [aria-hidden=true], button:disabled, [aria-disabled=true], fieldset:disabled, option, select')) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rect = range.getBoundingClientRect();
    if (rect.width < 1 || rect.height < 1 || rect.bottom < 0 || rect.top > innerHeight || rect.right < 0 || rect.left > innerWidth) continue;
    const hit = document.elementFromPoint(Math.min(innerWidth - 1, Math.max(0, rect.left + rect.width / 2)), Math.min(innerHeight - 1, Math.max(0, rect.top + rect.height / 2)));
    if (!hit || !(el.contains(hit) || hit.contains(el))) continue;
    const style = getComputedStyle(el);
    if (style.visibility !== 'visible') continue;
    const text = parse(style.color);
    if (!text) continue;
    let opacity = text[3];
    const layers = [];
    let unknown = false;
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      if (s.backgroundImage !== 'none' || ['IMG', 'CANVAS', 'VIDEO', 'IFRAME'].some((t) => e.querySelector(':scope > ' + t) && e !== el)) { unknown = true; break; }
      const bg = parse(s.backgroundColor);
      if (bg && bg[3] > 0) layers.push(bg);
      if (bg && bg[3] >= 1) break;
      opacity *= Number(s.opacity);
    }
    if (unknown) continue;
    let under = [255, 255, 255];
    for (const bg of layers.reverse()) under = over(bg, under, bg[3]);
    const fg = over(text, under, opacity);
    const r = ratio(fg, under);
    const size = parseFloat(style.fontSize);
    const needed = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700) ? 3 : 4.5;
    checked++;
    if (r < needed - 0.005) failures.push({ text: node.textContent.trim().slice(0, 40), cls: String(el.className).slice(0, 60), ratio: Math.round(r * 100) / 100, color: style.color, on: under.map(Math.round).join(','), opacity: Math.round(opacity * 100) / 100 });
  }
  return { checked, failures };
})()`;

/** The named texts that were measured too faint, found on the current screen. */
const TARGETS = {
  'botón primario': "[...document.querySelectorAll('.btn-primary')].find((b) => !b.disabled && b.textContent.trim())",
  Listo: "[...document.querySelectorAll('.batch-panel *')].find((e) => e.childElementCount <= 1 && e.textContent.trim() === 'Listo')",
  pocos: "document.querySelector('.prompt-label-count.is-few')",
  'pie de la tabla': "document.querySelector('.meta-hint')",
  'nota tenue': "[...document.querySelectorAll('.faint')].find((e) => { const r = e.getBoundingClientRect(); return e.textContent.trim() && r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; })",
  'atajo del editor': "document.querySelector('.editor-hint')",
  'subtexto del aviso': "document.querySelector('.banner .muted')",
  PASOS: "document.querySelector('.sidebar-heading')",
  'error del historial': "document.querySelector('.history-error')",
  'Ctrl ↵': "document.querySelector('.prompt-test-button .kbd')",
};

/**
 * Contrast read from the screenshot's pixels over each target's first line
 * of text: the most common colour is its background, the pixel that differs
 * most from it its text.
 */
async function pixelRatios(session, page, png, names) {
  const rects = await page(`(() => {
    const out = {};
    ${names.map((n) => `{ const e = ${TARGETS[n]}; if (e) { const w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT); let t = w.nextNode(); while (t && !t.textContent.trim()) t = w.nextNode(); if (t) { const r = document.createRange(); r.selectNodeContents(t); const b = r.getClientRects()[0]; if (b && b.width >= 1 && b.top >= 0 && b.bottom <= innerHeight && b.left >= 0 && b.right <= innerWidth) out[${JSON.stringify(n)}] = { x: b.left, y: b.top, w: b.width, h: b.height }; } } }`).join('\n')}
    return { rects: out, dpr: devicePixelRatio };
  })()`);
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const [b64, rects, dpr] = arguments;
     ${COLOUR}
     const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
     createImageBitmap(new Blob([bytes], { type: 'image/png' })).then((bmp) => {
       const c = new OffscreenCanvas(bmp.width, bmp.height);
       const g = c.getContext('2d');
       g.drawImage(bmp, 0, 0);
       const out = {};
       for (const [name, r] of Object.entries(rects)) {
         const x = Math.max(0, Math.floor(r.x * dpr)), y = Math.max(0, Math.floor(r.y * dpr));
         const w = Math.max(1, Math.min(bmp.width - x, Math.ceil(r.w * dpr))), h = Math.max(1, Math.min(bmp.height - y, Math.ceil(r.h * dpr)));
         const d = g.getImageData(x, y, w, h).data;
         const counts = new Map();
         for (let i = 0; i < d.length; i += 4) { const k = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2]; counts.set(k, (counts.get(k) ?? 0) + 1); }
         const bgKey = [...counts].sort((a, b) => b[1] - a[1])[0][0];
         const bg = [bgKey >> 16, (bgKey >> 8) & 255, bgKey & 255];
         let best = 1;
         for (const k of counts.keys()) best = Math.max(best, ratio([k >> 16, (k >> 8) & 255, k & 255], bg));
         out[name] = Math.round(best * 100) / 100;
       }
       done(out);
     }, (e) => done({ error: String(e) }));`,
    [png.toString('base64'), rects.rects, rects.dpr],
  );
}

let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
  session = await startDriver(sandbox);
  await session.setWindowRect({ width: 1440, height: 900 });
  const page = pageEval(session);
  await signInLocally(session);

  /** Sets the theme and waits until the colours have finished their transitions. */
  const themed = async (theme) => {
    await setTheme(session, theme);
    await sleep(150);
    await waitFor(() => page("document.getAnimations().filter((a) => a instanceof CSSTransition).length === 0"), 5000, 'los colores del tema');
    await sleep(150);
  };
  const measured = {};
  /** Audits the screen in both themes, photographs it, and reads the named targets from the pixels. */
  const screen = async (name) => {
    for (const theme of ['dark', 'light']) {
      await themed(theme);
      const { checked, failures } = await page(AUDIT);
      const file = path.join(shotDir, `${name}-${theme}.png`);
      await session.screenshot(file);
      const pixels = await pixelRatios(session, page, fs.readFileSync(file), Object.keys(TARGETS));
      for (const [target, r] of Object.entries(pixels)) measured[`${target} (${theme}, ${name})`] = r;
      console.log(`  ${name} (${theme}): ${checked} textos, ${failures.length} bajo el mínimo; píxeles: ${JSON.stringify(pixels)}`);
      assert(checked > 10, `${name} (${theme}): solo ${checked} textos`);
      assert(failures.length === 0, `${name} (${theme}): ${JSON.stringify(failures)}`);
    }
    await setTheme(session, 'dark');
    await sleep(200);
  };

  await check('the seeded project opens on the training tab', async () => {
    await waitFor(() => page(`__t.text().includes(${JSON.stringify(PROJECT)})`), 10000, 'el proyecto en la lista');
    await page(`(Array.from(document.querySelectorAll('tr.clickable')).find((r) => r.textContent.includes(${JSON.stringify(PROJECT)})).click(), true)`);
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    await page("__t.click('Entrenamiento', 'nav')");
    await waitFor(() => page("!!document.querySelector('.training-image-row, .annotate-canvas, .image-canvas')"), 10000, 'el entrenamiento');
    await sleep(800);
    await screen('training');
  });

  await check('prompt tab: the few-examples count and the test button key hint', async () => {
    await page("__t.click('Prompt', 'nav')");
    await waitFor(() => page("!!document.querySelector('.prompt-label-count.is-few')"), 10000, 'la cuenta de ejemplos');
    await sleep(400);
    await screen('prompt');
  });

  await check('analysis tab: the batch list with "Listo" and the failure banner', async () => {
    await page("__t.click('Análisis', 'nav')");
    await waitFor(() => page("!!document.querySelector('.history-row')"), 10000, 'el historial');
    await page("(document.querySelector('.history-row').click(), true)");
    // An analysis on a plate opens on its plate view.
    await waitFor(() => page("__t.click('Cuadrícula')"), 10000, 'la vista de cuadrícula');
    await waitFor(() => page("document.querySelectorAll('.batch-card').length === 6"), 10000, 'las imágenes del lote');
    await sleep(600);
    await screen('analysis');
  });

  await check('plate map: the lowest count stands 3:1 apart from every empty well', async () => {
    await page("__t.click('Placa')");
    await waitFor(() => page("!!document.querySelector('[role=grid][aria-label=\"Placa de 96 pocillos\"]')"), 5000, 'la placa');
    await sleep(300);
    for (const theme of ['dark', 'light']) {
      await themed(theme);
      const wells = await page(`(() => {
        ${COLOUR}
        const fill = (well) => {
          const cell = document.querySelector('[role=gridcell][aria-label^="' + well + '"]');
          let under = [255, 255, 255];
          const layers = [];
          for (let e = cell; e; e = e.parentElement) { const bg = parse(getComputedStyle(e).backgroundColor); if (bg && bg[3] > 0) layers.push(bg); if (bg && bg[3] >= 1) break; }
          for (const bg of layers.reverse()) under = over(bg, under, bg[3]);
          return under;
        };
        const low = fill('A02');
        const empties = { 'sin contar (A01)': fill('A01'), 'sin imágenes (B01)': fill('B01'), 'sin analizar (A06)': fill('A06') };
        return Object.fromEntries(Object.entries(empties).map(([k, v]) => [k, Math.round(ratio(low, v) * 100) / 100]));
      })()`);
      console.log(`  placa (${theme}): pocillo con 1 célula frente a ${JSON.stringify(wells)}`);
      for (const [name, r] of Object.entries(wells)) assert(r >= 3, `${theme}: ${name} a ${r}:1 del pocillo con 1 célula`);
    }
    await setTheme(session, 'dark');
    await screen('plate');
  });

  await check('data table', async () => {
    await page("__t.click('Datos')");
    await waitFor(() => page("!!document.querySelector('[role=grid][aria-label=\"Datos por imagen\"]')"), 5000, 'la tabla');
    await sleep(400);
    await screen('data-table');
  });

  await check('editor', async () => {
    await page("__t.click('Cuadrícula')");
    await waitFor(() => page("!!document.querySelector('.batch-card[data-status=done]')"), 5000, 'las tarjetas');
    await page("(document.querySelectorAll('.batch-card[data-status=done]')[3].click(), true)");
    await waitFor(() => page("!!document.querySelector('.editor-canvas .image-canvas-frame[style*=translate]')"), 10000, 'la imagen en el lienzo');
    await sleep(800);
    await screen('editor');
  });

  await check('results, settings and the projects list', async () => {
    await page("__t.click('Resultados', 'nav')");
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Resultados'"), 10000, 'los resultados');
    await sleep(1000);
    await screen('results');
    await page("__t.click('Configuración', 'nav')");
    await waitFor(() => page("!!document.querySelector('#key-gemini')"), 10000, 'la configuración');
    await sleep(500);
    await screen('settings');
    await page(`__t.click(${JSON.stringify(`Volver a ${PROJECT}`)})`);
    await waitFor(() => page("!!document.querySelector('.workspace')"), 5000, 'el proyecto');
    await page("(document.querySelector('.switcher-card, [aria-label^=\"Proyecto\"]')?.click(), true)");
    await sleep(300);
    await waitFor(() => page("__t.click('Todos los proyectos')"), 5000, 'todos los proyectos');
    await waitFor(() => page("!!document.querySelector('tr.clickable')"), 10000, 'la lista de proyectos');
    await sleep(500);
    await screen('projects');
  });

  await check('the texts measured too faint before read at 4.5:1 from the pixels', async () => {
    for (const [name, r] of Object.entries(measured)) console.log(`  ${name}: ${r}:1`);
    const low = Object.entries(measured).filter(([, r]) => r < 4.5);
    assert(low.length === 0, `bajo 4,5:1: ${JSON.stringify(low)}`);
    // Every target was found on some screen in both themes.
    for (const target of Object.keys(TARGETS)) {
      for (const theme of ['dark', 'light']) {
        assert(Object.keys(measured).some((k) => k.startsWith(`${target} (${theme}`)), `no se encontró ${target} (${theme})`);
      }
    }
  });
} catch (err) {
  fail('contrast in the real window', err);
} finally {
  if (session) await session.close();
}
finish();
