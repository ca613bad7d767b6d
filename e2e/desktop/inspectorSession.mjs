// The program's window driven through WebKit's remote inspector instead of
// WebKitWebDriver (the two cannot share a window), for what only the
// inspector sees: a benchmark run that samples the page's scripts, and the
// engine's own timeline of style, layout and painting. The session makes the
// same calls as the WebDriver session of driver.mjs: scripts run in the
// page, and clicks and key presses given as W3C actions, dispatched as DOM
// events at the element under the pointer. Needs node's WebSocket (node 20:
// --experimental-websocket).
import { spawn } from 'node:child_process';

/** Starts the sandbox's program with its inspector on `port` and answers a session over it. */
export async function startInspectorSession(sandbox, port) {
  const child = spawn(sandbox.wrapper, [], {
    env: { ...sandbox.env, WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` },
    stdio: 'ignore',
    detached: true,
  });
  const inspector = await connectInspector(port);
  const run = async (expression) => {
    const made = await inspector.send('Runtime.evaluate', { expression, returnByValue: false });
    if (made.wasThrown) throw new Error(`script: ${made.result.description}`);
    let done;
    try {
      done = await inspector.send('Runtime.awaitPromise', { promiseObjectId: made.result.objectId, returnByValue: true });
    } catch (err) {
      // The script made the page load again (as WebDriver, answer nothing).
      if (/injected script/i.test(String(err))) return null;
      throw err;
    }
    if (done.wasThrown) throw new Error(`script: ${done.result.description ?? JSON.stringify(done.result.value)}`);
    return done.result.value ?? null;
  };
  const execute = (script, args = []) => run(`(async function () { ${script} }).apply(null, ${JSON.stringify(args)})`);
  const executeAsync = (script, args = []) =>
    run(`new Promise((done) => { (function () { ${script} }).apply(null, ${JSON.stringify(args)}.concat([done])); })`);
  // Waits for the first screen, as the WebDriver session does before it answers.
  for (const end = Date.now() + 60000; ; ) {
    try {
      if (await execute("return document.readyState === 'complete' && !!document.getElementById('root')")) break;
    } catch {
      /* the page is still loading */
    }
    if (Date.now() > end) throw new Error('la ventana no cargó su página');
    await new Promise((r) => setTimeout(r, 200));
  }
  return {
    inspector,
    execute,
    executeAsync,
    async actions(list) {
      for (const source of list) {
        await execute(
          `const [source] = arguments;
           const at = window.__pointerAt ?? { x: 0, y: 0 };
           for (const a of source.actions) {
             const target = source.type === 'key' ? (document.activeElement ?? document.body) : document.elementFromPoint(at.x, at.y) ?? document.body;
             const mouse = { bubbles: true, cancelable: true, composed: true, clientX: at.x, clientY: at.y, button: a.button ?? 0, view: window };
             if (a.type === 'pointerMove') Object.assign(at, { x: a.x, y: a.y });
             else if (a.type === 'pointerDown') {
               target.dispatchEvent(new PointerEvent('pointerdown', { ...mouse, pointerType: 'mouse', isPrimary: true, buttons: 1 }));
               target.dispatchEvent(new MouseEvent('mousedown', { ...mouse, buttons: 1 }));
               target.focus?.();
             } else if (a.type === 'pointerUp') {
               target.dispatchEvent(new PointerEvent('pointerup', { ...mouse, pointerType: 'mouse', isPrimary: true }));
               target.dispatchEvent(new MouseEvent('mouseup', mouse));
               target.dispatchEvent(new MouseEvent('click', mouse));
             } else if (a.type === 'keyDown' || a.type === 'keyUp') {
               target.dispatchEvent(new KeyboardEvent(a.type === 'keyDown' ? 'keydown' : 'keyup', { bubbles: true, cancelable: true, key: a.value }));
             }
           }
           window.__pointerAt = at;
           return true;`,
          [source],
        );
      }
    },
    async close() {
      inspector.close();
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        /* already gone */
      }
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Connects to the first page of the inspector on `port`; waits for the
 * window to offer it. The socket is opened only once the inspector's list
 * shows the program's page: WebKitGTK's inspector server ends the whole
 * process (a segmentation fault) when a socket reaches it before the web
 * view has a page, which a loaded machine makes likely.
 */
export async function connectInspector(port, timeoutMs = 120000) {
  if (typeof WebSocket === 'undefined') throw new Error('node sin WebSocket: corré con --experimental-websocket');
  const end = Date.now() + timeoutMs;
  const socket = '/socket/1/1/WebPage';
  for (;;) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/`)).text();
      if (list.includes('quorvel://') && list.includes(socket)) return await openPage(`ws://127.0.0.1:${port}${socket}`);
      throw new Error('la página todavía no está en la lista del inspector');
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
    // A socket that closes leaves nothing pending: what waits on it fails.
    ws.onclose = () => {
      reject(new Error('el inspector cerró la conexión'));
      for (const waiting of pending.values()) waiting.fail(new Error(`${waiting.method}: el inspector cerró la conexión`));
      pending.clear();
    };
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

/**
 * Starts WebKit's timeline (the page's own record of its work: script,
 * style, layout, paint, with what each painted; WebKitGTK's remote
 * inspector gives its records no times); `stop()` answers the top-level
 * records, each with its children.
 */
export async function recordTimeline(inspector) {
  const records = [];
  // The session keeps every listener: this one takes records only until its recording stops.
  let recording = true;
  inspector.on('Timeline.eventRecorded', (params) => recording && records.push(params.record));
  await inspector.send('Timeline.enable').catch(() => undefined); // older engines have no enable
  await inspector.send('Timeline.setInstruments', { instruments: ['Timeline'] });
  await inspector.send('Timeline.start', { maxCallStackDepth: 0 });
  return {
    async stop() {
      await inspector.send('Timeline.stop');
      await sleep(500);
      recording = false;
      return records;
    },
  };
}

/** The rectangles WebKit painted in timeline `records`, at any depth. */
export function paintedRects(records, out = []) {
  for (const r of records) {
    const q = r.type === 'Paint' ? r.data?.clip : undefined;
    if (q?.length >= 8) out.push({ x: q[0], y: q[1], width: q[2] - q[0], height: q[5] - q[1] });
    paintedRects(r.children ?? [], out);
  }
  return out;
}
