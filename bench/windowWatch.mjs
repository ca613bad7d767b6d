// What the benchmarks of a screen in the real window share: a program
// started in a private home with a seeded project, a watcher of the page's
// main thread that also tells when a screen's parts came on the display,
// the holds counted from the user's own input, and the program made sure
// to be gone before the next round.
import fs from 'node:fs';
import path from 'node:path';
import { encode } from 'fast-png';
import { makeSandbox, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { pageEval, signInLocally, useBinary, writeProject } from '../e2e/desktop/testBuild.mjs';
import { loadavg } from './engines.mjs';

export { loadavg };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A PNG of `width` × `height` that compresses as a micrograph does: grain
 * over soft blobs. Deterministic, so every round shows the same picture.
 */
export function micrographPng(width, height) {
  const data = new Uint8Array(width * height * 3);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) >>> 0;
      const blob = Math.sin(x / 23) * Math.cos(y / 19) > 0.6 ? 90 : 0;
      const v = 50 + ((seed >>> 24) & 31) + blob;
      const o = (y * width + x) * 3;
      data[o] = v;
      data[o + 1] = v + 15;
      data[o + 2] = v + 30;
    }
  }
  return Buffer.from(encode({ width, height, data, channels: 3, depth: 8 }));
}

/**
 * Starts the program (this build, or `binary`) in a private home with
 * `doc` written into its projects folder and the pictures `images` (image
 * id → PNG bytes) stored beside it, signs in, sizes the window to
 * 1440 × 900 and opens the project. Answers { session, page, sandbox,
 * projectsDir, close }; `close` ends the session and makes sure the
 * program is gone, answering how it ended.
 */
export async function openSeededProject(doc, images, binary) {
  const sandbox = makeSandbox();
  if (binary) useBinary(sandbox, binary);
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  writeProject(projectsDir, doc);
  for (const [id, bytes] of Object.entries(images)) fs.writeFileSync(path.join(projectsDir, doc.id, 'images', `${id}.png`), bytes);
  const session = await startDriver(sandbox);
  const close = async () => {
    const ended = await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
    return ended;
  };
  try {
    const page = pageEval(session);
    await signInLocally(session);
    await session.setWindowRect({ width: 1440, height: 900 }).catch(() => {});
    await waitFor(() => page(`Array.from(document.querySelectorAll('tr.clickable')).some((r) => r.textContent.includes(${JSON.stringify(doc.name)}))`), 20000, 'el proyecto en la lista');
    await page(`(Array.from(document.querySelectorAll('tr.clickable')).find((r) => r.textContent.includes(${JSON.stringify(doc.name)})).click(), true)`);
    await waitFor(() => page("!!document.querySelector('.workspace')"), 30000, 'el proyecto abierto');
    return { session, page, sandbox, projectsDir, close };
  } catch (err) {
    await close();
    throw err;
  }
}

/**
 * The watcher, installed in the page: a timer every 5 ms whose late turns
 * are the holds of the main thread ([start, ms] from `t0`), the start of
 * every animation frame, each command called (name, when called and
 * answered), the user's inputs as the page first sees them (pointerdown
 * and keydown, captured before any handler of the page), and the parts of
 * a screen waited for: `want(name, test)` notes the first frame in which
 * `test()` holds, and as `painted[name]` when that frame has been drawn
 * (a 0 ms timer set in the frame's own animation callback runs after its
 * style, layout and paint).
 */
const WATCH = `
  if (!window.__originalFetch) window.__originalFetch = window.fetch;
  const original = window.__originalFetch;
  const w = { t0: performance.now(), gaps: [], frames: [], calls: [], inputs: [], painted: {}, wants: [], stop: false };
  const now = () => Math.round(performance.now() - w.t0);
  window.__watch = w;
  window.fetch = (url, init) => {
    const call = { name: decodeURIComponent(String(url).split('/').pop()), at: now() };
    w.calls.push(call);
    return original(url, init).then((r) => ((call.answered = now()), r));
  };
  let last = performance.now();
  const tick = () => {
    const t = performance.now();
    if (t - last > 50) w.gaps.push([Math.round(last - w.t0), Math.round(t - last)]);
    last = t;
    if (!w.stop) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  const frame = () => {
    w.frames.push(now());
    for (const want of w.wants) {
      if (want.seen !== undefined || !want.test()) continue;
      want.seen = now();
      setTimeout(() => { w.painted[want.name] = now(); }, 0);
    }
    if (!w.stop) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  for (const type of ['pointerdown', 'keydown']) {
    window.addEventListener(type, (e) => { w.inputs.push({ type, key: e.key, at: now() }); }, { capture: true });
  }
  // With the split on, how long the page's own handlers of a click or key
  // took (from the capture on the window to the bubbling back to it), and
  // the style and layout they left (forced: for finding where the time
  // goes, not for the figures).
  // The listener that ends the span is added again before each input
  // (\`relisten\`), so that it runs after the window's listeners of the
  // screen shown by then.
  w.splits = [];
  w.relisten = () => {};
  if (arguments[0]) {
    const ends = {};
    w.relisten = () => {
      for (const type of ['click', 'keydown']) {
        if (ends[type]) window.removeEventListener(type, ends[type]);
        window.addEventListener(type, ends[type]);
      }
    };
    for (const type of ['click', 'keydown']) {
      let start = 0;
      window.addEventListener(type, () => { start = performance.now(); }, { capture: true });
      ends[type] = (e) => {
        const handled = performance.now();
        void document.body.offsetHeight;
        w.splits.push({ type, key: e.key, at: Math.round(start - w.t0), handlers: Math.round(handled - start), layout: Math.round(performance.now() - handled) });
      };
    }
    w.relisten();
  }
  w.want = (name, test) => { delete w.painted[name]; w.wants = w.wants.filter((x) => x.name !== name); w.wants.push({ name, test }); };
  return true;`;

// The watcher's record without its tests (functions do not travel).
const RECORD = 'const w = window.__watch; return { gaps: w.gaps, frames: w.frames, calls: w.calls, inputs: w.inputs, painted: w.painted, splits: w.splits };';

/** Installs the watcher (see WATCH) in the page; with BENCH_SPLIT=1 it also times each click's and key's handlers apart from the layout they leave. */
export function watchPage(session) {
  return session.execute(WATCH, [process.env.BENCH_SPLIT === '1']);
}

/**
 * Waits for the screen's parts `wants` (name → the source of a test run in
 * the page, e.g. "!!document.querySelector('.x')") to be painted; the tests
 * are set before `act()` runs. Answers the watcher's record.
 */
export async function untilPainted(session, wants, act, limit = 60000) {
  // Written into the script: the page's policy refuses text made into code.
  const body = Object.entries(wants).map(([name, test]) => `window.__watch.want(${JSON.stringify(name)}, () => (${test}));`).join('\n');
  await session.execute(`${body}\nwindow.__watch.relisten();\nreturn true;`);
  await act();
  const names = Object.keys(wants);
  await waitFor(() => session.execute('return arguments[0].every((n) => n in window.__watch.painted);', [names]), limit, names.join(', '));
  return session.execute(RECORD);
}

/** The record of the watcher so far, and it stopped. */
export function stopWatch(session) {
  return session.execute(`window.__watch.stop = true;\n${RECORD}`);
}

/** The last input of `type` the page saw (key `key` when given). */
export function lastInput(watch, type, key) {
  const found = watch.inputs.filter((i) => i.type === type && (key === undefined || i.key === key));
  return found.at(-1)?.at;
}

/** The holds that overlap [from, to): a hold going on at `from` counts, it is the input's own task. */
export function holdsIn(watch, from, to) {
  return watch.gaps.filter(([at, ms]) => at + ms > from && at < to);
}

export const longest = (gaps) => Math.max(0, ...gaps.map(([, ms]) => ms));

/** Holds as the lines print them: "at+ms" from `from`. */
export const holdsText = (gaps, from) => (gaps.length ? gaps.map(([at, ms]) => `${at - from}+${ms}`).join(' ') : 'none');

export { sleep };
