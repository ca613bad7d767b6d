// What the page's scripts spend their time on, from WebKit's own remote
// inspector (a window started by e2e/desktop/inspectorSession.mjs): a
// benchmark samples the web view's scripts, and source maps name the
// functions; or prints what the engine's timeline recorded. Sampling slows the page: a benchmark
// that uses it prints what held the page, not its figures, from such a run.
// Needs node's WebSocket (node 20: --experimental-websocket).

import { paintedRects } from '../e2e/desktop/inspectorSession.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Starts sampling the page's scripts; `stop()` answers the samples, each its frames from the innermost. */
export async function sampleScripts(inspector) {
  let samples = [];
  let complete;
  const completed = new Promise((r) => (complete = r));
  inspector.on('ScriptProfiler.trackingComplete', (params) => {
    samples = params.samples?.stackTraces ?? [];
    complete();
  });
  await inspector.send('ScriptProfiler.startTracking', { includeSamples: true });
  return {
    async stop() {
      await inspector.send('ScriptProfiler.stopTracking');
      await Promise.race([completed, sleep(10000)]);
      return samples;
    },
  };
}

/**
 * Source maps of the page's scripts: the same build written again with
 * maps beside it (the code is the same byte for byte), read with
 * source-map-js; a frame is named by its original function and file.
 */
export async function sourceMapper(mapsDir) {
  const { SourceMapConsumer } = await import('source-map-js');
  const fs = await import('node:fs');
  const path = await import('node:path');
  const consumers = new Map();
  const consumer = (file) => {
    if (!consumers.has(file)) {
      const map = path.join(mapsDir, 'assets', `${file}.map`);
      consumers.set(file, fs.existsSync(map) ? new SourceMapConsumer(JSON.parse(fs.readFileSync(map, 'utf8'))) : null);
    }
    return consumers.get(file);
  };
  return (frame) => {
    const file = (frame.url ?? '').split('/').pop();
    const c = file ? consumer(file) : null;
    const at = c?.originalPositionFor({ line: frame.line, column: frame.column });
    if (!at?.source) return `${frame.name || '(anónima)'} (${file || 'sin archivo'}:${frame.line})`;
    return `${at.name ?? frame.name ?? '(anónima)'} (${at.source.replace(/^.*\/ui\//, 'ui/')}:${at.line})`;
  };
}

/** The frames most often innermost, and the ones most often anywhere on the stack, in `samples`. */
export function printHotFrames(samples, name, count = 12, print = console.log) {
  const self = new Map();
  const total = new Map();
  for (const sample of samples) {
    const frames = (sample.stackFrames ?? []).filter((f) => f.url);
    if (frames.length === 0) continue;
    const top = name(frames[0]);
    self.set(top, (self.get(top) ?? 0) + 1);
    for (const f of new Set(frames.map(name))) total.set(f, (total.get(f) ?? 0) + 1);
  }
  const n = samples.length || 1;
  const show = (title, tally) => {
    print(`  ${title}:`);
    for (const [f, k] of [...tally].sort((a, b) => b[1] - a[1]).slice(0, count)) print(`    ${((k / n) * 100).toFixed(1)} %  ${f}`);
  };
  print(`  ${samples.length} samples`);
  show('innermost', self);
  show('on the stack', total);
}

/** How many records of each type `records` hold, at any depth. */
function countKinds(records, into = new Map()) {
  for (const r of records) {
    into.set(r.type, (into.get(r.type) ?? 0) + 1);
    countKinds(r.children ?? [], into);
  }
  return into;
}

/**
 * Prints what the page's main thread did in `records` (WebKitGTK's remote
 * inspector gives its timeline no times, so counts and areas): how many of
 * each kind of work, the area painted and its commonest sizes, and the
 * run-loop sources that started the work.
 */
export function printTimeline(records, print = console.log) {
  const show = (tally) =>
    [...tally]
      .sort((a, b) => b[1] - a[1])
      .map(([key, n]) => `${key} ${n}`)
      .join(', ');
  print(`  timeline, count by kind: ${show(countKinds(records))}`);
  const paints = paintedRects(records);
  const total = paints.reduce((sum, r) => sum + r.width * r.height, 0);
  const sizes = new Map();
  for (const r of paints) {
    const key = `${Math.round(r.width)}×${Math.round(r.height)}`;
    sizes.set(key, (sizes.get(key) ?? 0) + 1);
  }
  print(`  painted ${paints.length} times, ${(total / 1e6).toFixed(1)} Mpx in all; commonest sizes: ${show(sizes)}`);
  const sources = new Map();
  for (const r of records) if (r.type === 'RenderingFrame') sources.set(r.data?.name ?? '?', (sources.get(r.data?.name ?? '?') ?? 0) + 1);
  print(`  run-loop turns by source: ${show(sources)}`);
}
