// Benchmark: the analysis image editor in the program's real window (the
// release build, WebKitGTK, driven through WebKitWebDriver), as the user
// waits for it. A project is seeded with one finished analysis of a
// 2048 × 1536 picture with N detections (5,000 unless told), the picture
// stored through the program's own import; each round starts the program
// afresh, opens the project's "Análisis" tab and its
// analysis, and then:
//   open     — from the click on the image's card (the page's pointerdown)
//              until the editor's detection list, its marks and its picture
//              are each painted on the display; the first opening in that
//              program, as a user meets it;
//   deletion — a detection selected in the list, then from the Delete key
//              (the page's keydown) until the frame with the count one
//              lower is painted;
//   autosave — the save that follows the deletion 1.2 s later: the longest
//              hold from its timer until its writes are answered and shown.
// Every hold of the page's main thread (a 5 ms timer's late turns) from the
// input on counts, the input's own task too; every round's figures are
// printed with the machine's load, the longest holds judged against the
// 100 ms a task may take. With EDITOR_BENCH_OTHER=<another build's quorvel>
// that build runs each round too, the order turning, and each round prints
// this build's figures as a ratio of the other's.
// Targets at 5,000: everything on screen within 300 ms of the click, no
// hold over 100 ms; a deletion under 50 ms, its autosave's hold under 50 ms.
// BENCH_SPLIT=1 also prints how long the page's handlers of each click and
// key took and the layout they left (forced, so its figures are not the
// user's: for finding where the time goes).
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/editor-marks.mjs [rounds] [detections]
import fs from 'node:fs';
import path from 'node:path';
import { clickAt, pressKey, requireBinary, waitFor } from '../e2e/desktop/driver.mjs';
import { holdsIn, holdsText, lastInput, loadavg, longest, micrographPng, openSeededProject, sleep, stopWatch, untilPainted, watchPage } from './windowWatch.mjs';
import { median } from './engines.mjs';

const ROUNDS = Math.max(1, Number(process.argv[2] ?? 3));
const N = Math.max(10, Number(process.argv[3] ?? 5000));
const OTHER = process.env.EDITOR_BENCH_OTHER;
const W = 2048;
const H = 1536;
const TARGETS = { open: 300, hold: 100, delete: 50, autosave: 50 };
// How long after the screen is whole its holds still count as the opening's.
const AFTER_OPEN_MS = 1000;
const PROJECT_ID = 'p_0bancoeditor000';
const ANALYSIS_ID = 'a_0bancoeditor000';
const IMAGE_ID = 'img_0bancoeditor0';
const LABELS = [
  { id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
];

/** The detections on a grid over the picture, a quarter of them boxes, some relabelled by the user. */
function detections() {
  const side = Math.ceil(Math.sqrt(N));
  return Array.from({ length: N }, (_, i) => {
    const d = {
      id: `d_${i + 1}`,
      shape: i % 4 === 0 ? 'rect' : 'ellipse',
      x: ((i % side) + 0.1) / side,
      y: (Math.floor(i / side) + 0.1) / side,
      w: 0.8 / side,
      h: 0.8 / side,
      labelId: i % 3 === 0 ? 'l_muerta' : 'l_viva',
      source: 'ai',
      confidence: 0.3 + ((i * 37) % 70) / 100,
    };
    if (i % 13 === 0) d.aiLabelId = d.labelId === 'l_viva' ? 'l_muerta' : 'l_viva';
    return d;
  });
}

function projectDocument() {
  const at = 1_760_000_000_000;
  return {
    id: PROJECT_ID,
    name: 'Banco del editor',
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: at,
    updatedAt: at,
    labels: LABELS,
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [
      {
        id: ANALYSIS_ID,
        name: 'Lote grande',
        createdAt: at,
        status: 'done',
        provider: 'gemini',
        model: 'gemini-2.5-flash',
        labelsSnapshot: LABELS,
        finishedAt: at + 1000,
        images: [{ id: IMAGE_ID, name: 'campo_denso.tif', width: W, height: H, status: 'done', detections: detections(), meta: {} }],
      },
    ],
    schemaVersion: 1,
  };
}

// The editor's parts on the display.
const OPENED = {
  list: "!!document.querySelector('.editor-det-row')",
  marks: "!!document.querySelector('.editor-canvas .image-canvas-marks[data-drawn]')",
  picture: "!!document.querySelector('.editor-canvas .image-canvas[data-shown]')",
};
const COUNT = "document.querySelector('.editor-counts-head .num')?.textContent";

/**
 * Stores the picture as the program's import does (`import_image` with the
 * file's path): the stored PNG, and the thumbnail and display version the
 * import keeps for the first showing, as a user's imported picture has them.
 */
async function importPicture(w, picture) {
  const file = path.join(w.sandbox.dir, 'campo_denso.png');
  fs.writeFileSync(file, picture);
  const answer = await w.session.executeAsync(
    `const [root, project, image, file, done] = arguments;
     const enc = encodeURIComponent;
     fetch(window.__QUORVEL_INTERNALS__.ipc + 'import_image', {
       method: 'POST',
       headers: { 'content-type': 'application/octet-stream', 'x-root': enc(root), 'x-project': enc(project), 'x-image': enc(image), 'x-path': enc(file), 'x-name': enc('campo_denso.png') },
       body: new Uint8Array(0),
     }).then(async (r) => done({ ok: r.ok, body: await r.text() }), (err) => done({ ok: false, body: String(err) }));`,
    [w.projectsDir, PROJECT_ID, IMAGE_ID, file],
  );
  if (!answer.ok) throw new Error(`import_image: ${answer.body}`);
}

/** One round on one build: the program started afresh, the editor opened, a detection deleted and saved. */
async function roundOn(doc, picture, binary) {
  const w = await openSeededProject(doc, {}, binary);
  const { session, page } = w;
  try {
    await importPicture(w, picture);
    await page("__t.click('Análisis', 'nav')");
    await waitFor(() => page("!!document.querySelector('.history-row')"), 10000, 'el historial de análisis');
    await page("(document.querySelector('.history-row').click(), true)");
    await waitFor(() => page("!!document.querySelector('.batch-card[data-status=done] img')"), 20000, 'la tarjeta de la imagen');
    // The screen at rest before the click (its thumbnail in, the start-up work done).
    await sleep(1500);
    const load = loadavg().split(' ')[0];
    await watchPage(session);
    await sleep(300);
    const card = await page("(() => { const r = document.querySelector('.batch-card[data-status=done]').getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()");
    let watch = await untilPainted(session, OPENED, () => clickAt(session, card));
    const click = lastInput(watch, 'pointerdown');
    const whole = Math.max(...Object.keys(OPENED).map((k) => watch.painted[k]));
    await sleep(AFTER_OPEN_MS);
    const afterOpen = await session.execute('return window.__watch.gaps;');
    const openHolds = holdsIn({ gaps: afterOpen }, click, whole + AFTER_OPEN_MS);
    const open = { ...Object.fromEntries(Object.keys(OPENED).map((k) => [k, watch.painted[k] - click])), holds: openHolds, click };

    // A detection selected in the list, then the Delete key.
    const row = await page("(() => { const r = document.querySelectorAll('.editor-det-row')[2].getBoundingClientRect(); return { x: r.x + r.width / 2, y: r.y + r.height / 2 }; })()");
    await clickAt(session, row);
    await waitFor(() => page("document.querySelectorAll('.editor-det-row')[2]?.getAttribute('aria-selected') === 'true'"), 5000, 'la detección elegida');
    await sleep(500);
    const before = await page(COUNT);
    watch = await untilPainted(session, { deleted: `${COUNT} !== ${JSON.stringify(before)}` }, () => pressKey(session, '\uE017'));
    const key = lastInput(watch, 'keydown', 'Delete');
    const deletion = watch.painted.deleted - key;
    const saved = await waitFor(
      () => session.execute("return window.__watch.calls.find((c) => c.name === 'write_project' && c.at > arguments[0] && c.answered !== undefined) ?? null;", [key]),
      15000,
      'el guardado automático',
    );
    await sleep(500);
    watch = await stopWatch(session);
    // The deletion's own holds, up to its autosave's timer; the autosave's, from then until its answer is shown.
    const timerAt = key + 1000;
    const deleteHolds = holdsIn(watch, key, timerAt);
    const autosaveHolds = holdsIn(watch, timerAt, saved.answered + 500);
    if (watch.splits.length) console.log(`  handlers and the layout they left (BENCH_SPLIT): ${watch.splits.map((x) => `${x.type}${x.key ? ` ${x.key}` : ''} ${x.handlers} + ${x.layout} ms`).join('; ')}`);
    return { load, open, deletion, deleteHolds, autosaveHolds, key, saveAt: saved.at - key, commands: commandsNear(watch, click, whole) };
  } finally {
    const ended = await w.close();
    if (ended !== 'closed') console.log(`  (the program did not end with its window: ${ended})`);
  }
}

/** The commands the page called while the editor opened, with when (ms from the click). */
function commandsNear(watch, from, to) {
  return watch.calls
    .filter((c) => c.at >= from && c.at <= to)
    .map((c) => `${c.name}@${c.at - from}${c.answered !== undefined ? `→${c.answered - from}` : ''}`)
    .join(' ');
}

const ms = (x) => `${Math.round(x)} ms`;

function roundLine(r) {
  const { open } = r;
  return (
    `open: list ${ms(open.list)}, marks ${ms(open.marks)}, picture ${ms(open.picture)}; longest hold ${ms(longest(open.holds))}; ` +
    `deletion ${ms(r.deletion)} (longest hold ${ms(longest(r.deleteHolds))}); autosave at +${ms(r.saveAt)}, longest hold ${ms(longest(r.autosaveHolds))}`
  );
}

async function main() {
  requireBinary();
  console.log(
    `The analysis editor over one ${W} × ${H} picture with ${N.toLocaleString('en-US')} detections, in the real window: from the click on the image's card until the list, ` +
      `the marks and the picture are painted (and every hold of the main thread from the click until ${AFTER_OPEN_MS / 1000} s after); from the Delete key until the lower count is painted; ` +
      `the autosave's longest hold after it. Targets: ${TARGETS.open} ms to the whole screen, holds under ${TARGETS.hold} ms, a deletion under ${TARGETS.delete} ms, the autosave's hold under ${TARGETS.autosave} ms` +
      `${OTHER ? `; each round against the other build (${OTHER}), the order turning` : ''}.`,
  );
  const doc = projectDocument();
  const picture = micrographPng(W, H);
  const sides = [{ name: 'this build', binary: null, runs: [] }];
  if (OTHER) sides.push({ name: 'the other', binary: OTHER, runs: [] });
  for (let round = 0; round < ROUNDS; round++) {
    const order = round % 2 ? [...sides].reverse() : sides;
    for (const side of order) {
      const r = await roundOn(doc, picture, side.binary);
      side.runs.push(r);
      console.log(`round ${round + 1}, ${side.name}, load ${r.load}: ${roundLine(r)}`);
      console.log(
        `  holds over 50 ms (start after the input + length): opening ${holdsText(r.open.holds, r.open.click)}; deletion ${holdsText(r.deleteHolds, r.key)}; autosave ${holdsText(r.autosaveHolds, r.key)}; commands while opening: ${r.commands}`,
      );
    }
    if (sides.length > 1) {
      const [a, b] = sides.map((s) => s.runs[round]);
      const whole = (x) => Math.max(x.open.list, x.open.marks, x.open.picture);
      console.log(
        `round ${round + 1}, this build ÷ the other: whole screen ${(whole(a) / whole(b)).toFixed(2)}, longest hold opening ${(longest(a.open.holds) / Math.max(1, longest(b.open.holds))).toFixed(2)}, ` +
          `deletion ${(a.deletion / b.deletion).toFixed(2)}, autosave hold ${(longest(a.autosaveHolds) / Math.max(1, longest(b.autosaveHolds))).toFixed(2)}; load ${loadavg()}`,
      );
    }
  }
  for (const side of sides) {
    const rs = side.runs;
    const med = (f) => Math.round(median(rs.map(f)));
    const worst = (f) => Math.max(...rs.map(f));
    const whole = (r) => Math.max(r.open.list, r.open.marks, r.open.picture);
    const verdict = (value, target) => `${value < target ? 'under' : 'OVER'} ${target}`;
    console.log(
      `${side.name}, ${rs.length} rounds (median / worst): list ${med((r) => r.open.list)} / ${worst((r) => r.open.list)} ms, marks ${med((r) => r.open.marks)} / ${worst((r) => r.open.marks)} ms, ` +
        `picture ${med((r) => r.open.picture)} / ${worst((r) => r.open.picture)} ms, whole ${med(whole)} / ${worst(whole)} ms (${verdict(worst(whole), TARGETS.open)}); ` +
        `longest hold opening ${med((r) => longest(r.open.holds))} / ${worst((r) => longest(r.open.holds))} ms (${verdict(worst((r) => longest(r.open.holds)), TARGETS.hold)}); ` +
        `deletion ${med((r) => r.deletion)} / ${worst((r) => r.deletion)} ms (${verdict(worst((r) => r.deletion), TARGETS.delete)}); ` +
        `autosave hold ${med((r) => longest(r.autosaveHolds))} / ${worst((r) => longest(r.autosaveHolds))} ms (${verdict(worst((r) => longest(r.autosaveHolds)), TARGETS.autosave)})`,
    );
  }
  console.log(`load now: ${loadavg()}`);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
