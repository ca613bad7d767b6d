// The window's first frames in the theme the user chose: no light frame in
// the dark theme, no dark one in the light. The theme is chosen as a user
// does, in Configuración (in a session driven by WebDriver); then the
// program is started again on its own while the X screen is read from the
// moment its window appears (xinput.py frames: small squares of the window's
// right side, where every screen shows its background; the screen's own
// background is painted magenta first, so a window that has not painted
// reads as such and is left out). The watch goes on until the page has
// printed its start-up profile (the first screen painted) and a little
// after. "Sistema" follows the desktop's dark preference (GTK's
// settings.ini in the test's home), as the page does.
// Run under: dbus-run-session -- xvfb-run -a node --experimental-websocket e2e/desktop/firstFrames.test.mjs
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner, root } from '../harness.mjs';
import { XINPUT, makeSandbox, requireBinary, startDriver, waitFor } from './driver.mjs';
import { pageEval, signInLocally } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const { check, fail, finish } = createRunner();
const binary = path.join(root, 'build/bin/quorvel');
// Squares of the window's right side, below the menu bar.
const POINTS = ['0.985,0.2', '0.985,0.5', '0.985,0.9'];
const UNPAINTED = '255,0,255';

requireBinary();

/** How light a colour "R,G,B" is, 0..1. */
function lightness(rgb) {
  const [r, g, b] = rgb.split(',').map(Number);
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

/**
 * Starts the program in the sandbox's home and reads its window's first
 * frames; answers them as [ms, [square colours]] once the page has printed
 * its start-up profile and a second has passed.
 */
async function firstFrames(sandbox) {
  const watcher = spawn('/usr/bin/python3', [XINPUT, 'frames', 'Quorvel', ...POINTS], { stdio: ['pipe', 'pipe', 'inherit'] });
  let watched = '';
  watcher.stdout.on('data', (d) => (watched += d));
  await waitFor(() => watched.includes('ready'), 10000, 'el lector de la pantalla');
  const program = spawn(binary, [], { env: { ...sandbox.env, QUORVEL_STARTUP_TRACE: '1' }, stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  program.stdout.on('data', (d) => (log += d));
  program.stderr.on('data', (d) => (log += d));
  try {
    await waitFor(() => log.includes('dos cuadros pintados después de la primera pantalla'), 30000, 'la primera pantalla pintada');
    // Late changes (a theme applied after start-up) come within this.
    await sleep(1000);
  } finally {
    watcher.stdin.end();
    await new Promise((r) => (watcher.exitCode === null ? watcher.on('exit', r) : r()));
    program.kill('SIGTERM');
    await new Promise((r) => (program.exitCode === null ? program.on('exit', r) : r()));
  }
  return watched
    .split('\n')
    .filter((line) => /^\d/.test(line))
    .map((line) => {
      const [at, ...squares] = line.trim().split(' ');
      return [Number(at), squares];
    });
}

/** Every painted square of every frame is of `theme`, and the window did paint. */
function assertTheme(frames, theme) {
  const painted = frames.flatMap(([at, squares]) => squares.filter((s) => s !== UNPAINTED).map((s) => [at, s]));
  assert(painted.length > 0, `la ventana no pintó nada: ${JSON.stringify(frames)}`);
  const wrong = painted.filter(([, s]) => (theme === 'dark' ? lightness(s) > 0.35 : lightness(s) < 0.65));
  assert(wrong.length === 0, `cuadros del otro tema (${theme}): ${JSON.stringify(wrong.slice(0, 6))}; todos: ${JSON.stringify(frames)}`);
  // From its first painted frame the window shows the page's own background.
  const colours = new Set(painted.map(([, s]) => s));
  assert(colours.size === 1, `el fondo cambió al arrancar: ${JSON.stringify(frames)}`);
}

/** In a session of its own, signs in (the first time) and chooses `label` as the theme in Configuración, then closes. */
async function chooseTheme(sandbox, label, setting) {
  const session = await startDriver(sandbox);
  try {
    const page = pageEval(session);
    if (!(await session.execute("return !!localStorage.getItem('pelmo.session')"))) await signInLocally(session);
    await waitFor(() => page("__t.click('Configuración')"), 20000, 'el botón de Configuración');
    await waitFor(() => page("document.querySelector('h1')?.textContent === 'Configuración'"), 10000, 'la configuración');
    await page(`__t.click(${JSON.stringify(label)})`);
    // The page hands the setting to the window, which keeps it for its next start.
    const kept = path.join(sandbox.home, '.config/com.quorvel.desktop/window-theme');
    await waitFor(() => fs.existsSync(kept) && fs.readFileSync(kept, 'utf8').trim() === setting, 10000, `el tema ${setting} guardado por la ventana`);
  } finally {
    await session.close();
  }
  // The program ends as on a close request from the system (its page saves first).
  const pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (alive()) process.kill(pid, 'SIGTERM');
  await waitFor(() => !alive(), 30000, 'el fin del programa');
}

/** GTK's own settings of the test's home: the desktop's dark preference on or off. */
function desktopPrefersDark(sandbox, dark) {
  const dir = path.join(sandbox.home, '.config/gtk-3.0');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.ini'), `[Settings]\ngtk-application-prefer-dark-theme=${dark ? 1 : 0}\n`);
}

try {
  const sandbox = makeSandbox();

  await check('a new user: the window is dark from its first frame, as the page is', async () => {
    assertTheme(await firstFrames(sandbox), 'dark');
  });

  for (const [label, setting, desktopDark, theme] of [
    ['Claro', 'light', false, 'light'],
    ['Oscuro', 'dark', false, 'dark'],
    ['Sistema', 'system', true, 'dark'],
    ['Sistema', 'system', false, 'light'],
  ]) {
    const desktop = setting === 'system' ? (desktopDark ? ', on a dark desktop' : ', on a light desktop') : '';
    await check(`«${label}» chosen${desktop}: no frame of the other theme at the next start`, async () => {
      desktopPrefersDark(sandbox, desktopDark);
      await chooseTheme(sandbox, label, setting);
      assertTheme(await firstFrames(sandbox), theme);
    });
  }
} catch (err) {
  fail('the first frames of the window', err);
}
finish();
