// Closing the real window with a project open ends the program: the user's
// own close (the window manager's close message, as its close button
// sends) saves an edit not yet written and exits with code 0 without
// waiting for the watchdog; and a close of the window asked through
// WebDriver, as the tests and benchmarks end their sessions, ends the
// program too, instead of leaving it running with the page on.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/windowClose.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { assert, createRunner } from '../harness.mjs';
import { makeSandbox, programGone, readProject, requireBinary, startDriver, waitFor, XINPUT } from './driver.mjs';
import { openProject, pageEval, signInLocally, writeProject } from './testBuild.mjs';

const { check, finish } = createRunner();
const PROJECT_ID = 'p_0cierreventana01';
const NAME = 'Cierre de ventana';
const WATCHDOG_LINE = 'la página no respondió al pedido de cierre';

function seed(projectsDir) {
  const at = Date.now();
  writeProject(projectsDir, {
    id: PROJECT_ID,
    name: NAME,
    description: '',
    provider: 'gemini',
    model: 'gemini-2.5-flash',
    createdAt: at,
    updatedAt: at,
    labels: [{ id: 'l_viva', name: 'Viva', description: '', color: '#22c55e' }],
    trainingImages: [],
    prompt: { about: '', rules: '', versions: [] },
    analyses: [],
    schemaVersion: 1,
  });
}

/** The program started with a seeded project open in it. */
async function openWithProject() {
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  seed(projectsDir);
  const session = await startDriver(sandbox);
  const page = pageEval(session);
  await signInLocally(session);
  await openProject(page, NAME);
  const pid = Number(fs.readFileSync(path.join(sandbox.dir, 'pid'), 'utf8'));
  return { sandbox, projectsDir, session, page, pid };
}

const exitCode = (sandbox) => {
  const file = path.join(sandbox.dir, 'exit');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() : '';
};
const stderr = (sandbox) => {
  const file = path.join(sandbox.dir, 'stderr.log');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
};

requireBinary();

await check("the user's close of the window saves the open project's last edit and ends the program", async () => {
  const { sandbox, projectsDir, session, page } = await openWithProject();
  try {
    await page("__t.click('Prompt', 'nav')");
    await waitFor(() => page("!!document.querySelector('#pr-about')"), 10000, 'el texto del prompt');
    // Typed, and the window closed before the autosave's pause is over.
    await page("__t.type('#pr-about', 'Células de hígado teñidas con azul tripán')");
    const windows = execFileSync('/usr/bin/python3', [XINPUT, 'windows'], { encoding: 'utf8' })
      .trim()
      .split('\n')
      .map((l) => l.split('\t'))
      .filter(([, title]) => title === 'Quorvel');
    assert(windows.length === 1, `ventanas: ${JSON.stringify(windows)}`);
    execFileSync('/usr/bin/python3', [XINPUT, 'close', windows[0][0]]);
    await waitFor(() => exitCode(sandbox) !== '', 20000, 'el fin del programa');
    assert(exitCode(sandbox) === '0', `código de salida ${exitCode(sandbox)}`);
    assert(!stderr(sandbox).includes(WATCHDOG_LINE), 'la página no contestó el pedido de cierre: lo terminó el perro guardián');
    const stored = readProject(projectsDir, PROJECT_ID);
    assert(stored?.prompt?.about === 'Células de hígado teñidas con azul tripán', `guardado: ${JSON.stringify(stored?.prompt)}`);
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
});

await check('closing the WebDriver session with a project open ends the program by itself', async () => {
  const { sandbox, session } = await openWithProject();
  try {
    // The program, not the test, ends it: programGone answers "closed" only when it ended by itself, here
    // within a hang's limit, so that a loaded machine's slow save cannot fail it.
    const ended = await session.close(60000);
    assert(ended === 'closed', `el programa siguió andando y hubo que terminarlo (${ended})`);
  } finally {
    await programGone(sandbox, 0);
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
});

finish();
