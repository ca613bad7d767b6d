// The group comparison, the AI accuracy and the A/B comparison of the results
// in headless Chromium: bundles a test page with the real components over
// made-up analyses, checks what a user reads and changes (grouping by
// replicate, all pairs, densities, the IoU, hovering a point) and saves
// screenshots in both themes to e2e/.artifacts/.
// Run: node e2e/browser/comparison.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;

const errors = [];
await runPageTest(runner, 'comparison page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1140, height: 800 } });

  const open = (theme, view) => pages.open(context, 'comparison', { errors, ready: 'comparisonTest', mount: [theme, view] });
  const shot = (page, name, theme) => page.screenshot({ path: path.join(artifacts, `comparison-${name}-${theme}.png`), fullPage: true });
  const noBadNumbers = async (page) => {
    const text = await page.locator('#root').innerText();
    assert(!/NaN|Infinity|undefined/.test(text), `a missing number leaks: ${text.match(/.{0,30}(NaN|Infinity|undefined).{0,30}/)?.[0]}`);
  };

  for (const theme of ['dark', 'light']) {
    await check(`group comparison (${theme})`, async () => {
      const page = await open(theme, 'groups');
      const chart = page.getByRole('img', { name: 'Media por grupo con desvío estándar' });
      await chart.waitFor();
      const against = page.getByRole('combobox', { name: 'Comparar contra' });
      assert((await against.inputValue()) === 'g0', 'Control is not the reference');
      await page.getByText(/^Hay diferencias significativas entre los grupos/).waitFor();
      await page.getByText('1 imagen sin «Condición» queda fuera de la comparación.').waitFor();
      const barWidth = await chart.evaluate((svg) => svg.getBoundingClientRect().width);
      assert(barWidth >= 280, `chart narrower than 280 px: ${barWidth}`);
      await noBadNumbers(page);
      await shot(page, 'groups', theme);

      await page.getByRole('button', { name: 'Réplica' }).click();
      await page.getByText('Total de células · unidad: réplica').waitFor();
      await against.selectOption({ label: 'Todos contra todos' });
      await page.getByText('IL6 10 ng vs IL6 50 ng').waitFor();
      await page.getByRole('combobox', { name: 'Métrica' }).selectOption({ label: 'Densidad «Viva»' });
      await page.getByRole('combobox', { name: 'Cruzar con (tabla)' }).selectOption('Tiempo');
      await page.getByText(/^Media ± DE \(n\) por Condición × Tiempo/).waitFor();
      await page.locator('.group-chart-slot').nth(1).hover();
      const tip = await page.getByRole('tooltip').innerText();
      assert(tip.startsWith('IL6 10 ng') && tip.includes('n = 3'), `tooltip: ${tip}`);
      await noBadNumbers(page);
      await shot(page, 'groups-replicates', theme);
      await page.close();
    });

    await check(`group comparison without data (${theme})`, async () => {
      const page = await open(theme, 'groups-empty');
      await page.getByRole('button', { name: 'Ir a Datos' }).waitFor();
      await shot(page, 'groups-empty', theme);
      await page.close();
    });

    await check(`AI accuracy (${theme})`, async () => {
      const page = await open(theme, 'accuracy');
      await page.getByText('5 imágenes contadas a mano · 1 sin completar').waitFor();
      const summary = await page.locator('.acc-summary').innerText();
      assert(/^De \d+ células contadas a mano en 5 imágenes, la IA encontró \d+ \(\d+ %\)/.test(summary), `summary: ${summary}`);
      await page.getByRole('table', { name: 'Confusión de etiquetas' }).waitFor();
      await page.getByRole('button', { name: 'campo_1.tif' }).hover();
      await page.getByText(/^campo_1\.tif: manual \d+ · IA \d+/).waitFor();
      await noBadNumbers(page);
      await shot(page, 'accuracy', theme);
      await page.getByRole('combobox', { name: 'IoU mínimo' }).selectOption({ label: 'IoU ≥ 0,5' });
      await page.getByText(/\(IoU ≥ 0,5\)/).waitFor();
      await page.getByRole('button', { name: 'Contar más' }).click();
      const focus = await page.evaluate(() => window.comparisonTest.state().focus);
      assert(['img_acc_5', 'img_acc_6', 'img_acc_7'].includes(focus.imageId), `opened ${JSON.stringify(focus)}`);
      const queue = await page.evaluate(() => JSON.parse(sessionStorage.getItem('pelmo.referenceQueue')));
      assert(queue.analysisId === 'a_acc' && queue.imageIds.length === 3, `queue: ${JSON.stringify(queue)}`);
      await page.close();
    });

    await check(`AI accuracy invitation (${theme})`, async () => {
      const page = await open(theme, 'accuracy-empty');
      await page.getByRole('button', { name: 'Elegir imágenes al azar' }).waitFor();
      await shot(page, 'accuracy-empty', theme);
      await page.close();
    });

    await check(`A/B comparison (${theme})`, async () => {
      const page = await open(theme, 'ab');
      await page.getByRole('img', { name: 'Comparación por etiqueta' }).waitFor();
      const differing = await page.locator('.ab-trace tr.differs td:first-child').allInnerTexts();
      for (const caption of ['Proveedor', 'Modelo', 'Modo de detección', 'Versión del prompt', 'Ejemplos de entrenamiento']) {
        assert(differing.some((t) => t.startsWith(caption)), `${caption} not marked: ${differing.join(' | ')}`);
      }
      await page.getByText('8 imágenes con el mismo nombre en los dos análisis').waitFor();
      await noBadNumbers(page);
      await shot(page, 'ab', theme);
      await page.close();
    });
  }
  if (errors.length) fail('no page errors', errors.join('; '));
});
