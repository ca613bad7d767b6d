// What the page's scripts spend their time on, from WebKit's own remote
// inspector: a window started with WEBKIT_INSPECTOR_HTTP_SERVER=
// 127.0.0.1:<port> lets a benchmark sample the web view's scripts, and
// source maps name the functions. Sampling slows the page: a benchmark
// that uses it prints what held the page, not its figures, from such a run.
// Needs node's WebSocket (node 20: --experimental-websocket).

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Connects to the first page of the inspector on `port`; waits for the window to offer it. */
export async function connectInspector(port, timeoutMs = 30000) {
  if (typeof WebSocket === 'undefined') throw new Error('node sin WebSocket: corré con --experimental-websocket');
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      return await openPage(`ws://127.0.0.1:${port}/socket/1/1/WebPage`);
    } catch (err) {
      if (Date.now() > end) throw new Error(`el inspector no respondió en el puerto ${port}: ${err}`);
      await sleep(300);
    }
  }
}

function openPage(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let id = 0;
    let target;
    const pending = new Map();
    const listeners = new Map();
    const session = {
      send(method, params = {}) {
        const inner = ++id;
        ws.send(JSON.stringify({ id: ++id, method: 'Target.sendMessageToTarget', params: { targetId: target, message: JSON.stringify({ id: inner, method, params }) } }));
        return new Promise((ok, fail) => pending.set(inner, { ok, fail, method }));
      },
      on(method, fn) {
        listeners.set(method, [...(listeners.get(method) ?? []), fn]);
      },
      close() {
        ws.close();
      },
    };
    ws.onerror = () => reject(new Error('sin conexión'));
    ws.onmessage = (event) => {
      const message = JSON.parse(event.data);
      // A page loaded again may come as a new target: the latest is the page.
      if (message.method === 'Target.targetCreated' && message.params.targetInfo.type === 'page') {
        target = message.params.targetInfo.targetId;
        resolve(session);
        return;
      }
      if (message.method !== 'Target.dispatchMessageFromTarget') return;
      const inner = JSON.parse(message.params.message);
      if (inner.id !== undefined) {
        const waiting = pending.get(inner.id);
        pending.delete(inner.id);
        if (!waiting) return;
        if (inner.error) waiting.fail(new Error(`${waiting.method}: ${inner.error.message}`));
        else waiting.ok(inner.result);
        return;
      }
      for (const fn of listeners.get(inner.method) ?? []) fn(inner.params);
    };
  });
}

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
