// Drives the real desktop window through WebKitWebDriver: a private home for
// each run, a wrapper that records the program's pid and exit code, and a
// minimal W3C WebDriver client.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { root } from '../harness.mjs';

const binary = path.join(root, 'build/bin/quorvel');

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

/** A private home for one run, and a wrapper that records pid and exit code. */
export function makeSandbox() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-e2e-'));
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  const wrapper = path.join(dir, 'quorvel-wrapper.sh');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\n"${binary}" "$@" &\nchild=$!\necho $child > "${dir}/pid"\nwait $child\necho $? > "${dir}/exit"\n`,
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
    /** W3C input actions (pointer drags, key presses), then their release. */
    actions: async (list) => {
      await send('POST', `/session/${id}/actions`, { actions: list });
      await send('DELETE', `/session/${id}/actions`);
    },
    screenshot: async (file) => {
      const b64 = await send('GET', `/session/${id}/screenshot`);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, Buffer.from(b64, 'base64'));
    },
    close: async () => {
      try {
        await send('DELETE', `/session/${id}`);
      } catch {
        /* the window may already be gone */
      }
      driver.kill();
    },
  };
}

export async function waitFor(fn, ms, what) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const v = await fn();
    if (v) return v;
    await sleep(50);
  }
  throw new Error(`se agotó la espera: ${what}`);
}
