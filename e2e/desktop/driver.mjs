// Drives the real desktop window through WebKitWebDriver: a private home for
// each run, a wrapper that records the program's pid and exit code, and a
// minimal W3C WebDriver client.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { encode } from 'fast-png';
import { root } from '../harness.mjs';

const binary = path.join(root, 'build/bin/quorvel');
/** The X input and screen helper (XTEST typing, screen reads). */
export const XINPUT = path.join(root, 'e2e/desktop/xinput.py');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A private home for one run, and a wrapper that records pid and exit code,
 * and keeps what the program writes to its standard error in `stderr.log`
 * (shown instead with QUORVEL_E2E_VERBOSE).
 */
export function makeSandbox() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const wrapper = path.join(dir, 'quorvel-wrapper.sh');
  const errors = process.env.QUORVEL_E2E_VERBOSE ? '' : ` 2>>"${dir}/stderr.log"`;
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"${binary}" "$@"${errors} &\nchild=$!\necho $child > "${dir}/pid"\nwait $child\necho $? > "${dir}/exit"\n`,
    { mode: 0o755 },
  );
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
  };
  return { dir, home, wrapper, env };
}

/** A minimal W3C WebDriver client over WebKitWebDriver. */
export async function startDriver(sandbox) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env: sandbox.env, stdio: process.env.QUORVEL_E2E_VERBOSE ? 'inherit' : 'ignore' });
  const base = `http://127.0.0.1:${port}`;
  // A loaded machine can take a while to start the driver.
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) break;
    } catch {
      /* not listening yet */
    }
    if (Date.now() > deadline) {
      driver.kill();
      throw new Error('WebKitWebDriver no respondió en 60 s');
    }
    await sleep(100);
  }
  async function send(method, url, body) {
    const r = await fetch(base + url, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${method} ${url}: ${JSON.stringify(json.value)}`);
    return json.value;
  }
  const created = await send('POST', '/session', {
    capabilities: {
      alwaysMatch: { 'webkitgtk:browserOptions': { binary: sandbox.wrapper, args: ['--automation'] } },
    },
  });
  const id = created.sessionId;
  return {
    title: () => send('GET', `/session/${id}/title`),
    url: () => send('GET', `/session/${id}/url`),
    execute: (script, args = []) => send('POST', `/session/${id}/execute/sync`, { script, args }),
    executeAsync: (script, args = []) => send('POST', `/session/${id}/execute/async`, { script, args }),
    /** Moves and sizes the window (W3C Set Window Rect; outer size in CSS pixels); answers the rect it got. */
    setWindowRect: (rect) => send('POST', `/session/${id}/window/rect`, rect),
    /** W3C input actions (pointer drags, key presses), then their release. */
    actions: async (list) => {
      await send('POST', `/session/${id}/actions`, { actions: list });
      await send('DELETE', `/session/${id}/actions`);
    },
    /**
     * The page's part of the window as the X server shows it, saved as a PNG.
     * Read from the screen rather than asked of WebKit: its own snapshot never
     * answers once the page holds a bitmap canvas and is painted without
     * OpenGL compositing, as the program's window is where OpenGL is software.
     */
    screenshot: async (file) => {
      const view = await send('POST', `/session/${id}/execute/sync`, {
        script: 'return [screenX, screenY + outerHeight - innerHeight, innerWidth, innerHeight];',
        args: [],
      });
      const [x, y, width, height] = view.map((v) => Math.round(v));
      const data = execFileSync('/usr/bin/python3', [XINPUT, 'grab', String(x), String(y), String(width), String(height)], {
        maxBuffer: width * height * 4 + 1024,
      });
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, encode({ width, height, data, channels: 4, depth: 8 }));
    },
    /** Ends the session, and with it the program, waiting `ms` for it to end by itself: answers how it ended (see `programGone`). */
    close: async (ms) => {
      try {
        await send('DELETE', `/session/${id}`);
      } catch {
        /* the window may already be gone */
      }
      driver.kill();
      return programGone(sandbox, ms);
    },
  };
}

/** Whether process `pid` is still running (a zombie counts as ended). */
function running(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

/**
 * Makes sure the program the sandbox's wrapper started has ended, so that
 * nothing of one run goes on using the processor in the next: waits
 * `ms` for it to end by itself (a closed window ends the program once the
 * page has saved), then asks it to close as the system does (SIGTERM: the
 * same close, with the program's watchdog behind it), and at last ends it.
 * Answers 'closed', 'asked' or 'killed'; 'closed' too when no pid was
 * recorded (a browser started without the wrapper).
 */
export async function programGone(sandbox, ms = 3000) {
  let pid;
  try {
    pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
  } catch {
    return 'closed';
  }
  const ended = async (limit) => {
    const end = Date.now() + limit;
    while (running(pid)) {
      if (Date.now() > end) return false;
      await sleep(50);
    }
    return true;
  };
  let how = 'killed';
  if (await ended(ms)) how = 'closed';
  else {
    process.kill(pid, 'SIGTERM');
    if (await ended(12000)) how = 'asked';
    else {
      process.kill(pid, 'SIGKILL');
      await ended(5000);
    }
  }
  await restGone(sandbox);
  return how;
}

/**
 * The processes started for the sandbox besides its keyring: the wrapper
 * (which writes the exit code into the sandbox after the program ends),
 * WebKit's web and network processes (which flush the page's storage into
 * the sandbox's home as they end), the driver, and whatever the program ran.
 * Their environment names the sandbox's home.
 */
function sandboxProcesses(sandbox) {
  const mark = `HOME=${sandbox.home}\0`;
  const pids = [];
  for (const name of fs.readdirSync('/proc')) {
    const pid = Number(name);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const command = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      if (command.startsWith('gnome-keyring') || !running(pid)) continue;
      if (fs.readFileSync(`/proc/${pid}/environ`, 'latin1').includes(mark)) pids.push(pid);
    } catch {
      /* ended meanwhile, or not ours to read */
    }
  }
  return pids;
}

/** Waits for the rest of the sandbox's processes to end after the program, ending them if they linger. */
async function restGone(sandbox) {
  if (!sandbox.home) return;
  const gone = async (limit) => {
    const end = Date.now() + limit;
    while (sandboxProcesses(sandbox).length > 0) {
      if (Date.now() > end) return false;
      await sleep(50);
    }
    return true;
  };
  for (const [signal, limit] of [['SIGTERM', 10000], ['SIGKILL', 5000]]) {
    if (await gone(limit)) return;
    for (const pid of sandboxProcesses(sandbox)) {
      try {
        process.kill(pid, signal);
      } catch {
        /* already ended */
      }
    }
  }
  await gone(5000);
}

/** A left click of the mouse at a viewport point (WebDriver actions, so the page sees a real click). */
export async function clickAt(session, p) {
  await session.actions([
    {
      type: 'pointer',
      id: 'raton',
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(p.x), y: Math.round(p.y) },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ],
    },
  ]);
}

/** One real key press (a character, or a WebDriver key code such as '\uE00C' for Escape). */
export async function pressKey(session, value) {
  await session.actions([{ type: 'key', id: 'teclado', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);
}

/**
 * How many times longer than its stated limit a wait goes on. The limits
 * tell a hang from slowness on a quiet machine; a loaded one (a build
 * beside the tests, CI) runs the window several times slower, and a wait
 * that ends early there fails a sound program.
 */
const WAIT_SLACK = Number(process.env.QUORVEL_E2E_WAIT_SLACK ?? 4);

/** Polls `fn` until it answers something truthy, and answers that; throws once `ms` (times the slack) have passed. */
export async function waitFor(fn, ms, what) {
  const end = Date.now() + ms * WAIT_SLACK;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`se agotó la espera: ${what}`);
}

/**
 * Polls `fn` until `ok` holds for its answer, and answers the last one
 * either way, for the test's own assertions to explain: a screen that
 * settles a few frames after a change (a resize, a tab) is read once it has,
 * however loaded the machine, and one that never does is shown as it stands.
 */
export async function settled(fn, ok, ms = 5000) {
  const end = Date.now() + ms * WAIT_SLACK;
  let v = await fn();
  while (!ok(v) && Date.now() < end) {
    await sleep(50);
    v = await fn();
  }
  return v;
}

/** Ends the run with one failure when the release build is missing. */
export function requireBinary() {
  if (!fs.existsSync(binary)) {
    console.error('build/bin/quorvel is missing: run `bash scripts/build.sh` first');
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
}

/**
 * Page-side helpers for scripts sent with `execute`: `byText` finds an
 * enabled control the way a user names it (caption or aria-label), `click`
 * presses it, `fill` types into a React input by id.
 */
export const SCRIPT_HELPERS = `
  const byText = (sel, text) => Array.from(document.querySelectorAll(sel)).find(
    (el) => (el.getAttribute('aria-label') || el.textContent).trim() === text && !el.disabled);
  const click = (sel, text) => { const el = byText(sel, text); if (!el) throw new Error('no encontré ' + text); el.click(); };
  const fill = (id, value) => {
    const el = document.getElementById(id);
    if (!el) throw new Error('no encontré #' + id);
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const toasts = () => Array.from(document.querySelectorAll('.toast-text')).map((t) => t.textContent);
  // The page's script has taken over the first screen that index.html carries (a click before it is lost).
  const started = () => !document.documentElement.hasAttribute('data-starting');
`;

/**
 * From the sign-in screen of a fresh home: creates the local profile of Ana
 * Pérez, then a first project `name` with `description`, as a user does, and
 * waits until the project is open.
 */
export async function createProfileAndProject(session, { name, description }) {
  const run = (body) => session.execute(`${SCRIPT_HELPERS}\n${body}`);
  await waitFor(() => run(`return !!byText('button', 'Crear perfil') && started();`), 15000, 'la pantalla de inicio');
  await run(`click('button', 'Crear perfil'); return true;`);
  await waitFor(() => run(`return !!document.getElementById('signin-password2');`), 5000, 'el formulario de perfil');
  await run(
    `fill('signin-name', 'Ana Pérez'); fill('signin-email', 'ana@lab.example');
     fill('signin-password', 'clave-segura-1'); fill('signin-password2', 'clave-segura-1');
     return true;`,
  );
  await run(`click('button', 'Crear perfil'); return true;`);
  await waitFor(() => run(`return !!byText('button', 'Crear el primer proyecto');`), 15000, 'la lista vacía');
  await run(`click('button', 'Crear el primer proyecto'); return true;`);
  await waitFor(() => run(`return !!document.getElementById('project-name');`), 5000, 'el diálogo');
  await run(`fill('project-name', ${JSON.stringify(name)}); fill('project-description', ${JSON.stringify(description)}); return true;`);
  await run(`click('button', 'Crear proyecto'); return true;`);
  await waitFor(() => run(`return document.body.textContent.includes('PASOS');`), 10000, 'el proyecto abierto');
}

/** The project.json of project `id` in `projectsDir`, read as it is on disk; null while it is not there. */
export function readProject(projectsDir, id) {
  const file = path.join(projectsDir, id, 'project.json');
  return fs.existsSync(file) ? JSON.parse(fs.readFileSync(file, 'utf8')) : null;
}

/** Waits until a project named `name` is on disk in `projectsDir` and answers its id. */
export function waitForProjectId(projectsDir, name, ms = 5000) {
  return waitFor(() => fs.readdirSync(projectsDir).find((id) => readProject(projectsDir, id)?.name === name), ms, 'project.json');
}
