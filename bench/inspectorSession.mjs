// The program's window driven through WebKit's remote inspector instead of
// WebKitWebDriver, for a benchmark run that samples the page's scripts
// (the two cannot share a window): the same calls as the WebDriver session
// of e2e/desktop/driver.mjs that benchmarks use — scripts run in the page,
// and clicks and key presses given as W3C actions, dispatched as DOM events
// at the element under the pointer.
import { spawn } from 'node:child_process';
import { connectInspector } from './inspector.mjs';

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
