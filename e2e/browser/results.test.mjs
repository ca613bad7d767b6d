// The plate map and the per-image data table in headless Chromium: bundles a
// test page with the real components over a made-up analysis, checks a few
// things a user does (select a well, type a well, edit and fill cells with
// the keyboard, import a CSV whose titles differ from the fields in case and
// accents) and saves screenshots in both themes to e2e/.artifacts/.
// Run: node e2e/browser/results.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;

const errors = [];
await runPageTest(runner, 'results page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 980, height: 720 } });

  const open = (theme, view) => pages.open(context, 'plateMap', { errors, ready: 'resultsTest', mount: [theme, view] });
  const meta = (page, name) =>
    page.evaluate((name) => window.resultsTest.project().analyses[0].images.find((i) => i.name === name)?.meta ?? {}, name);

  for (const theme of ['dark', 'light']) {
    await check(`plate map (${theme})`, async () => {
      const page = await open(theme, 'plate');
      const grid = page.getByRole('grid', { name: 'Placa de 96 pocillos' });
      await grid.waitFor();
      const a01 = page.getByRole('gridcell', { name: /^A01 · 1 imagen/ });
      assert((await a01.textContent()) !== '', 'A01 shows no value');
      await a01.click();
      await page.getByText('placa1_A01_f1.tif').waitFor();
      assert(await page.getByText('Sin pocillo').isVisible(), 'no "Sin pocillo" list');
      const misfit = page.getByRole('textbox', { name: 'Pocillo de fuera_I03.tif' });
      assert((await misfit.getAttribute('title')) === 'I03 no existe en una placa de 96', 'misfit message missing');
      await page.screenshot({ path: path.join(artifacts, `results-plate-${theme}.png`), fullPage: true });
      const input = page.getByRole('textbox', { name: 'Pocillo de sin_pocillo.tif' });
      await input.fill('h 12');
      await input.press('Enter');
      await page.getByRole('gridcell', { name: /^H12 · 1 imagen/ }).waitFor();
      await page.getByRole('group', { name: 'Formato de placa' }).getByRole('button', { name: '384' }).click();
      await page.getByRole('grid', { name: 'Placa de 384 pocillos' }).waitFor();
      assert((await page.getByRole('textbox', { name: 'Pocillo de fuera_I03.tif' }).count()) === 0, 'I03 still listed on 384');
      await page.screenshot({ path: path.join(artifacts, `results-plate384-${theme}.png`), fullPage: true });
      await page.close();
    });

    await check(`data table (${theme})`, async () => {
      const page = await open(theme, 'table');
      const grid = page.getByRole('grid', { name: 'Datos por imagen' });
      await grid.waitFor();
      await page.getByTitle('fuera_I03.tif').click();
      await page.keyboard.type('Control');
      await page.keyboard.press('Tab');
      await page.keyboard.type('R9');
      await page.keyboard.press('Enter');
      const m = await meta(page, 'fuera_I03.tif');
      assert(m.Condición === 'Control' && m.Réplica === 'R9', `typed values: ${JSON.stringify(m)}`);
      await page.keyboard.press('Shift+ArrowDown');
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Control+d');
      const filled = await meta(page, 'placa1_A02_f1.tif');
      assert(filled.Condición === 'Control', `fill down: ${JSON.stringify(filled)}`);
      await page.screenshot({ path: path.join(artifacts, `results-table-${theme}.png`), fullPage: true });
      await page.getByRole('button', { name: /Importar CSV/ }).click();
      // "replica" fills the shown "Réplica"; a column titled __proto__ is a field like any other.
      const csv =
        'Archivo;Condici\xf3n;Dosis;replica;__proto__\r\nplaca1_A01_f1.png;Se\xf1al;10;R2;x1\r\nPLACA1_A02_F1;Control;0;R3;x2\r\notra.tif;x;1;R4;x3\r\n';
      await page.locator('input[type="file"]').setInputFiles({ name: 'datos.csv', mimeType: 'text/csv', buffer: Buffer.from(csv, 'latin1') });
      await page.getByText('2 filas coinciden con imágenes del lote').waitFor();
      await page.getByText('Campos: Condición · Dosis (nuevo) · Réplica · __proto__ (nuevo)').waitFor();
      await page.screenshot({ path: path.join(artifacts, `results-import-${theme}.png`) });
      await page.getByRole('button', { name: 'Importar 2 filas' }).click();
      await page.waitForFunction(() => window.resultsTest.project().metaFields?.includes('Dosis'));
      await page.waitForFunction(
        () => window.resultsTest.project().analyses[0].images.find((i) => i.name === 'placa1_A01_f1.tif').meta.Condición === 'Señal',
      );
      const imported = await page.evaluate(() => {
        const project = window.resultsTest.project();
        const image = project.analyses[0].images.find((i) => i.name === 'placa1_A01_f1.tif');
        return { fields: project.metaFields, replica: image.meta.Réplica, proto: Object.hasOwn(image.meta, '__proto__') ? image.meta['__proto__'] : null };
      });
      assert(
        JSON.stringify(imported) === JSON.stringify({ fields: ['Condición', 'Réplica', 'Tiempo', 'Dosis', '__proto__'], replica: 'R2', proto: 'x1' }),
        `imported: ${JSON.stringify(imported)}`,
      );
      await page.getByRole('gridcell', { name: 'x1' }).waitFor();
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(artifacts, `results-imported-${theme}.png`), fullPage: true });
      await page.close();
    });
  }
  if (errors.length) fail('no page errors', errors.join('; '));
});
