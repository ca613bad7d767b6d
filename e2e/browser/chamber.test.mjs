// The counting chamber and the reference count in headless Chromium: bundles
// a test page with the real image canvas, grid overlay, chamber panel and
// reference panel over a painted sample image; counts a square with a click
// and moves the grid with a drag (one audit entry each), checks the locked
// panel, draws a reference mark, and saves screenshots in both themes to
// e2e/.artifacts/.
// Run: node e2e/browser/chamber.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;
const errors = [];
await runPageTest(runner, 'chamber page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1280, height: 860 } });
  const open = (theme, view) => pages.open(context, 'chamber', { query: { theme, view }, errors, ready: 'chamberTest' });
  const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `chamber-${name}.png`) });
  const image = (page) => page.evaluate(() => window.chamberTest.project().analyses[0].images[0]);
  const audit = (page) => page.evaluate(() => (window.chamberTest.project().analyses[0].audit ?? []).map((e) => `${e.action}|${e.to}`));
  /** The grid's area on screen. */
  const gridRect = (page) => page.locator('.chamber-grid > rect').first().boundingBox();

  for (const theme of ['dark', 'light']) {
    await check(`chamber: click counts a square, a drag moves the grid, one audit entry each (${theme})`, async () => {
      const page = await open(theme, 'chamber');
      await page.locator('.chamber-handle').first().waitFor();
      const panel = page.getByRole('region', { name: 'Cámara de Neubauer' });
      await panel.getByText('Células/mL').waitFor();
      assert((await page.getByRole('button', { name: /Viva/ }).getAttribute('aria-pressed')) === 'true', 'Viva is not live by default');
      assert((await page.getByRole('button', { name: /No viable/ }).getAttribute('aria-pressed')) === 'false', '"No viable" counted as live');
      await shot(page, `panel-${theme}`);

      const r = await gridRect(page);
      await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
      await page.waitForFunction(() => window.chamberTest.project().analyses[0].images[0].hemocytometer.squares.includes(4));
      assert((await audit(page)).join() === 'hemocytometer|cuadros 1, 3, 5, 7, 9 · dilución 1', `audit after click ${await audit(page)}`);
      const pressed = await page.getByRole('group', { name: 'Cuadros que se cuentan' }).getByRole('button').nth(4).getAttribute('aria-pressed');
      assert(pressed === 'true', 'square 5 not pressed in the panel');

      const before = (await image(page)).hemocytometer.box;
      await page.mouse.move(r.x + r.width * 0.2, r.y + r.height * 0.5);
      await page.mouse.down();
      for (let i = 1; i <= 6; i++) await page.mouse.move(r.x + r.width * 0.2 + i * 10, r.y + r.height * 0.5 + i * 4);
      await page.mouse.up();
      await page.waitForFunction((x) => window.chamberTest.project().analyses[0].images[0].hemocytometer.box.x > x, before.x);
      const after = (await image(page)).hemocytometer;
      assert(after.box.w === before.w && after.box.h === before.h, 'a move changed the size');
      assert((await audit(page)).length === 2, `a drag wrote ${(await audit(page)).length - 1} entries`);
      assert(after.squares.join() === '0,2,4,6,8', `a drag changed the squares to ${after.squares}`);

      await page.getByRole('button', { name: /Ajustar a la calibración/ }).click();
      // At 3000/630 µm per pixel the 3 mm grid is 630 pixels on each side: 0.7 of the height, 0.525 of the width.
      await page.waitForFunction(() => Math.abs(window.chamberTest.project().analyses[0].images[0].hemocytometer.box.h - 0.7) < 1e-9);
      const fitted = (await image(page)).hemocytometer.box;
      assert(Math.abs(fitted.w - 0.525) < 1e-9, `fitted width ${fitted.w}`);
      await shot(page, `moved-${theme}`);
      await page.close();
    });

    await check(`chamber: locked panel is read-only and the grid ignores the pointer (${theme})`, async () => {
      const page = await open(theme, 'locked');
      const panel = page.getByRole('region', { name: 'Cámara de Neubauer' });
      await panel.getByText('Células/mL').waitFor();
      assert(await page.getByRole('spinbutton', { name: 'Dilución' }).isDisabled(), 'dilution editable when locked');
      assert((await page.getByRole('button', { name: /Quitar de esta imagen/ }).count()) === 0, 'remove offered when locked');
      assert((await page.locator('.chamber-handle').count()) === 0, 'handles on a locked grid');
      const r = await gridRect(page);
      await page.mouse.click(r.x + r.width / 2, r.y + r.height / 2);
      assert((await audit(page)).length === 0, 'a click on a locked grid changed it');
      await shot(page, `locked-${theme}`);
      await page.close();
    });

    await check(`reference: comparison tiles and a drawn mark on a locked analysis (${theme})`, async () => {
      const page = await open(theme, 'reference');
      await page.getByText('Encontró').waitFor();
      await page.getByText(/El análisis está bloqueado, pero la referencia/).waitFor();
      const marksBefore = (await image(page)).reference.marks.length;
      const canvas = await page.locator('.image-canvas-stage').boundingBox();
      const x = canvas.x + canvas.width * 0.85;
      const y = canvas.y + canvas.height * 0.8;
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 5; i++) await page.mouse.move(x + i * 6, y + i * 6);
      await page.mouse.up();
      await page.waitForFunction((n) => window.chamberTest.project().analyses[0].images[0].reference.marks.length === n + 1, marksBefore);
      assert((await audit(page)).length === 0, 'a reference mark wrote an audit entry');
      const rows = await page.getByRole('listbox', { name: 'Marcas de referencia' }).getByRole('option').count();
      assert(rows === marksBefore + 1, `mark list shows ${rows}`);
      await shot(page, `reference-${theme}`);
      await page.close();
    });
  }
  if (errors.length > 0) fail('page errors', errors.join(' | '));
});
