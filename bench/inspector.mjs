// What the page's scripts spend their time on, from WebKit's own remote
// inspector (a window started by e2e/desktop/inspectorSession.mjs): a
// benchmark samples the web view's scripts, and source maps name the
// functions; or prints what the engine's timeline recorded. Sampling slows the page: a benchmark
// that uses it prints what held the page, not its figures, from such a run.
// Needs node's WebSocket (node 20: --experimental-websocket).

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

/** Each record's own time (its span less its children's), summed by type, in ms; and how many of each. */
function selfTimes(records, into = new Map(), counts = new Map()) {
  for (const r of records) {
    const span = ((r.endTime ?? r.startTime) - r.startTime) * 1000;
    const children = r.children ?? [];
    const inner = children.reduce((sum, c) => sum + ((c.endTime ?? c.startTime) - c.startTime) * 1000, 0);
    into.set(r.type, (into.get(r.type) ?? 0) + Math.max(0, span - inner));
    counts.set(r.type, (counts.get(r.type) ?? 0) + 1);
    selfTimes(children, into, counts);
  }
  return { times: into, counts };
}

/** Every record of `type` in `records`, at any depth. */
function allOf(records, type, out = []) {
  for (const r of records) {
    if (r.type === type) out.push(r);
    allOf(r.children ?? [], type, out);
  }
  return out;
}

/**
 * Prints where the page's main thread went in `records`: the own time and
 * count of each kind of work over the whole span, the area painted, then,
 * for each top-level record longer than `longMs`, its kinds. (Where the
 * engine gives no times, the counts and areas still tell what was done.)
 */
export function printTimeline(records, longMs = 80, print = console.log) {
  const show = (tally) =>
    [...tally]
      .filter(([, ms]) => ms >= 1)
      .sort((a, b) => b[1] - a[1])
      .map(([type, ms]) => `${type} ${ms.toFixed(0)}`)
      .join(', ');
  const { times, counts } = selfTimes(records);
  print(`  timeline, own ms by kind: ${show(times) || '(no times)'}`);
  print(`  timeline, count by kind: ${show(counts)}`);
  const paints = allOf(records, 'Paint').map((r) => r.data?.clip ?? []);
  const area = (q) => (q.length >= 8 ? Math.abs((q[2] - q[0]) * (q[5] - q[1])) : 0);
  const total = paints.reduce((sum, q) => sum + area(q), 0);
  const sizes = new Map();
  for (const q of paints) {
    const key = q.length >= 8 ? `${Math.round(q[2] - q[0])}×${Math.round(q[5] - q[1])}` : '?';
    sizes.set(key, (sizes.get(key) ?? 0) + 1);
  }
  print(`  painted ${paints.length} times, ${(total / 1e6).toFixed(1)} Mpx in all; commonest sizes: ${show(sizes)}`);
  const names = new Map();
  for (const r of records) if (r.type === 'RenderingFrame') names.set(r.data?.name ?? '?', (names.get(r.data?.name ?? '?') ?? 0) + 1);
  print(`  run-loop turns by source: ${show(names)}`);
  const t0 = records[0]?.startTime ?? 0;
  for (const r of records) {
    const ms = ((r.endTime ?? r.startTime) - r.startTime) * 1000;
    if (ms < longMs) continue;
    print(`    at ${((r.startTime - t0) * 1000).toFixed(0)} ms, ${r.type} ${ms.toFixed(0)} ms: ${show(selfTimes([r]).times)}`);
  }
}
