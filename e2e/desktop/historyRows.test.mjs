// The analyses' history column in the real window at 1440 × 900 and
// 1280 × 720, in both themes: each row shows its date and whole image count
// (the status moves to a line of its own rather than cutting them), and a
// finished analysis in which every image failed says "Con error" once.
// Screenshots go to e2e/.artifacts/history-rows/ (or QUORVEL_E2E_SHOTS).
// Needs the release build (bash scripts/build.sh).
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/historyRows.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { makeSandbox, requireBinary, settled, startDriver, waitFor } from './driver.mjs';
import { pageEval, shotsInBothThemes, signInLocally, writeProject } from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const shotDir = process.env.QUORVEL_E2E_SHOTS ?? path.join(artifacts, 'history-rows');
const PROJECT = 'Viabilidad HeLa';

function seedProject(projectsDir) {
  const now = Date.now();
  const label = { id: 'l_viva', name: 'Viva', description: '', color: '#22d3ee' };
  const image = (n, status) => ({
    id: `img_${String(n).padStart(16, '0')}`,
    name: `pocillo_${n}.png`,
    width: 100,
    height: 100,
    status,
    detections: [],
    ...(status === 'error' ? { error: 'PROVIDER_DOWN: El proveedor no responde' } : {}),
  });
  const analysis = (id, name, minutesAgo, status, statuses) => ({
    id,
    name,
    createdAt: now - minutesAgo * 60000,
    status,
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    labelsSnapshot: [label],
    images: statuses.map((s, i) => image(Number(id.slice(-1)) * 100 + i, s)),
  });
  return writeProject(projectsDir, {
    id: 'p_4e1d2c3b4a596877',
    name: PROJECT,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: now,
    updatedAt: now,
    labels: [label],
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [
      analysis('a_000000000000000a1', 'Todo falló', 1, 'done', ['error', 'error', 'error']),
      analysis('a_000000000000000a2', 'Lote parcial del martes', 2, 'done', ['done', 'error', 'done', 'done']),
      analysis('a_000000000000000a3', 'Borrador', 3, 'draft', ['pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending', 'pending']),
    ],
    schemaVersion: 1,
  });
}

requireBinary();
let session;
try {
  const sandbox = makeSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  seedProject(path.join(sandbox.home, 'Documents/Quorvel'));
  session = await startDriver(sandbox);
  const page = pageEval(session);
  await signInLocally(session);

  /** Each history row: its name, the meta line's parts and whether any of them is cut. */
  const rows = () =>
    page(`[...document.querySelectorAll('.history-row')].map((row) => {
      const parts = [...row.querySelectorAll('.history-meta-left, .history-state')];
      return {
        name: row.querySelector('.history-name').textContent,
        meta: parts.map((p) => p.textContent.trim()),
        cut: parts.some((p) => p.scrollWidth > p.clientWidth + 0.5),
        errorMentions: (row.textContent.match(/con error/gi) ?? []).length,
      };
    })`);

  await check('the seeded project opens on its analyses', async () => {
    await waitFor(() => page(`__t.text().includes(${JSON.stringify(PROJECT)})`), 10000, 'el proyecto en la lista');
    await page(`(Array.from(document.querySelectorAll('tr.clickable')).find((r) => r.textContent.includes(${JSON.stringify(PROJECT)})).click(), true)`);
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    await waitFor(
      () => page(`(() => { const b = [...document.querySelectorAll('nav button')].find((x) => x.textContent.includes('Análisis')); if (!b) return false; b.click(); return true; })()`),
      5000,
      'la solapa Análisis',
    );
    await waitFor(async () => (await rows()).length === 3, 10000, 'las filas del historial');
  });

  for (const [width, height] of [
    [1440, 900],
    [1280, 720],
  ]) {
    await check(`at ${width} × ${height} no row cuts its date or image count, and every failure is said once`, async () => {
      await session.setWindowRect({ width, height });
      await waitFor(async () => (await page('innerWidth')) === width, 5000, `la ventana de ${width} px`);
      const shown = await settled(rows, (list) => list.length === 3 && list.every((row) => !row.cut));
      for (const row of shown) assert(!row.cut, `fila cortada a ${width} px: ${JSON.stringify(row)}`);
      const byName = Object.fromEntries(shown.map((r) => [r.name, r]));
      assert(/· 3 imágenes$/.test(byName['Todo falló'].meta[0]) && byName['Todo falló'].meta[1] === 'Con error', JSON.stringify(byName['Todo falló']));
      assert(byName['Todo falló'].errorMentions === 1, JSON.stringify(byName['Todo falló']));
      assert(byName['Lote parcial del martes'].meta[1] === 'Listo· 1 con error', JSON.stringify(byName['Lote parcial del martes']));
      assert(/· 12 imágenes$/.test(byName['Borrador'].meta[0]) && byName['Borrador'].errorMentions === 0, JSON.stringify(byName['Borrador']));
      await shotsInBothThemes(session, shotDir, `history-${width}`);
    });
  }
} catch (err) {
  fail('the run', err);
} finally {
  await session?.close();
}
finish();
