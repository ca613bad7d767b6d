// The interface frame in headless Chromium (browser mode), once per theme:
// serves the built dist/ on 127.0.0.1, loads the page with the theme setting
// stored, signs in with a local profile, creates a project and opens its
// workspace; checks that nothing logs a console error, that the theme is
// applied (also from settings stored under the old key prefix), and saves
// screenshots to e2e/.artifacts/.
// Needs a built interface: npx vite build. Run: node e2e/browser/frame.test.mjs
import path from 'node:path';
import { artifacts, createRunner, launchChromium, requireDist, serveDist } from '../harness.mjs';

const SESSION = { email: 'ana@lab.example', name: 'Ana Pérez', method: 'password' };

async function runTheme(browser, base, theme) {
  const errors = [];
  const shots = [];
  for (const viewport of [
    { width: 1440, height: 900 },
    { width: 1280, height: 720 },
  ]) {
    const context = await browser.newContext({ viewport, colorScheme: theme === 'light' ? 'dark' : 'light' });
    const page = await context.newPage();
    page.on('console', (msg) => {
      if (msg.type() === 'error') errors.push(`${viewport.width}: ${msg.text()}`);
    });
    page.on('pageerror', (err) => errors.push(`${viewport.width}: ${err.message}`));
    // The opposite system appearance proves the setting wins over it. The
    // smaller window stores the settings under the older generation's
    // prefix: they must be moved before the store reads them.
    const settingsKey = viewport.width === 1280 ? 'tallyra.settings' : 'pelmo.settings';
    await page.addInitScript(
      ([key, settings, session]) => {
        if (!sessionStorage.getItem('seeded')) {
          localStorage.setItem(key, settings);
          localStorage.setItem('pelmo.session', session);
          sessionStorage.setItem('seeded', '1');
        }
      },
      [settingsKey, JSON.stringify({ theme, projectsDir: 'navegador://Quorvel' }), JSON.stringify(SESSION)],
    );
    await page.goto(base, { waitUntil: 'load' });
    await page.waitForSelector('.app');
    const applied = await page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    if (applied !== theme) errors.push(`data-theme is ${applied}, expected ${theme}`);
    const legacyLeft = await page.evaluate(() => localStorage.getItem('tallyra.settings'));
    if (legacyLeft !== null) errors.push('the old settings key was not moved');
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    const expectedBg = theme === 'dark' ? 'rgb(22, 22, 22)' : 'rgb(255, 255, 255)';
    if (bg !== expectedBg) errors.push(`body background ${bg}, expected ${expectedBg}`);
    // The screens after sign-in come in their own scripts, so the face is
    // asked for once the first of them lays out its text, not with the page.
    const font = await page
      .waitForFunction(() => document.fonts.check('600 13px "IBM Plex Sans"'))
      .then(() => true, () => false);
    if (!font) errors.push('IBM Plex Sans did not load');

    const tag = `${theme}-${viewport.width}x${viewport.height}`;
    await page.screenshot({ path: path.join(artifacts, `frame-${tag}-projects.png`) });
    shots.push(`frame-${tag}-projects.png`);

    // A new project opens its workspace.
    await page.getByRole('button', { name: /Nuevo proyecto|Crear el primer proyecto/ }).first().click();
    await page.locator('#project-name').fill(`Viabilidad HeLa 24 h (${viewport.width})`);
    await page.getByRole('button', { name: 'Crear proyecto' }).click();
    await page.waitForSelector('.workspace-header');
    // mod+3 opens the analysis tab, where the missing-key banner shows.
    await page.keyboard.press('Control+3');
    await page.waitForSelector('.key-banner');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(artifacts, `frame-${tag}-workspace.png`) });
    shots.push(`frame-${tag}-workspace.png`);

    // The provider menu and the account menu.
    await page.locator('.provider-trigger').click();
    await page.waitForSelector('[role="menu"]');
    await page.screenshot({ path: path.join(artifacts, `frame-${tag}-provider-menu.png`) });
    shots.push(`frame-${tag}-provider-menu.png`);
    await page.keyboard.press('Escape');
    await context.close();
  }
  return { errors, shots };
}

async function main() {
  requireDist();
  const server = await serveDist();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const browser = await launchChromium();
  const { pass, fail, finish } = createRunner();
  try {
    for (const theme of ['dark', 'light']) {
      try {
        const { errors, shots } = await runTheme(browser, base, theme);
        if (errors.length === 0) pass(`${theme} theme (${shots.length} screenshots)`);
        else fail(`${theme} theme`, errors.join('\n  '));
      } catch (err) {
        fail(`${theme} theme`, err instanceof Error ? err.stack : err);
      }
    }
  } finally {
    await browser.close();
    server.close();
  }
  finish();
}

await main();
