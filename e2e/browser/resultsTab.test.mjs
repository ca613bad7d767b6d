// The results tab in headless Chromium on its test page: the charts are drawn
// at the container's width, a chart row shows its tooltip, the sections are
// there (the sizes measured in their worker), nothing prints NaN; screenshots
// of the tab (details unfolded) in both themes go to e2e/.artifacts/.
// Run: node e2e/browser/resultsTab.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;
const errors = [];
await runPageTest(runner, 'results tab page', async (pages) => {
  const { browser } = pages;

  for (const theme of ['dark', 'light']) {
    await check(`results tab (${theme})`, async () => {
      const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
      await pages.load(page, 'results', { query: { theme }, errors, fonts: false });
      await page.waitForFunction(() => window.__results?.ready === true);
      await page.evaluate(() => window.__results.mount());
      await page.evaluate(() => document.fonts.ready);

      const chart = page.getByRole('img', { name: 'Células por etiqueta' });
      const box = await chart.boundingBox();
      const card = await page.locator('.results-charts .section-card').first().boundingBox();
      assert(box && card && Math.abs(box.width - (card.width - 28)) <= 1, `chart ${box?.width} px wide in a ${card?.width} px card`);
      await page.getByRole('img', { name: 'Distribución del conteo por imagen' }).waitFor();
      await page.getByRole('grid', { name: 'Placa de 96 pocillos' }).waitFor();
      await page.getByText('Cámara de Neubauer').waitFor();
      // The sizes, measured in their worker, come with the calibrated images and the histogram.
      await page.getByRole('img', { name: 'Histograma del diámetro por etiqueta' }).waitFor();
      await page.getByText(/imágenes calibradas · diámetro equivalente/).waitFor();

      await chart.locator('g').filter({ hasText: 'Muerta' }).first().hover();
      const tip = page.getByRole('tooltip');
      await tip.waitFor();
      const tipText = await tip.textContent();
      assert(tipText.includes('Del total') && tipText.includes('Promedio por imagen'), `tooltip reads ${tipText}`);
      await page.screenshot({ path: path.join(artifacts, `results-tab-${theme}.png`), fullPage: false });

      await page.mouse.move(5, 5);
      await page.getByText(/^Detalles técnicos/).click();
      await page.getByText('Registro de cambios').waitFor();
      const text = await page.locator('#root').innerText();
      assert(!/NaN|Infinity|undefined/.test(text), 'a missing number is printed as NaN, Infinity or undefined');
      await page.locator('.results-tab').evaluate((el) => {
        el.style.overflow = 'visible';
        el.style.flex = 'none';
        document.getElementById('root').style.height = 'auto';
      });
      await page.screenshot({ path: path.join(artifacts, `results-tab-${theme}-full.png`), fullPage: true });
      await page.close();
    });
  }

  await check('a large analysis has its sizes measured in the worker, with the same count as in the page', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await pages.load(page, 'results', { query: { images: '150', detections: '30000' }, errors, fonts: false });
    await page.waitForFunction(() => window.__results?.ready === true);
    await page.evaluate(() => window.__results.mount(true));
    const section = page.locator('.section-card', { hasText: 'Tamaño y densidad' });
    await section.getByRole('img', { name: 'Histograma del diámetro por etiqueta' }).waitFor();
    const shown = await section.locator('tfoot td').nth(1).innerText();
    const counted = await page.evaluate(() => window.__results.sizeCount());
    assert(shown.replace(/\./g, '') === String(counted), `the sizes count ${shown} cells, the page ${counted}`);
    const workers = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => /sizeSummary\.worker/.test(e.name)).length);
    assert(workers === 1, `the sizes worker was loaded ${workers} times`);
    await page.close();
  });

  await check('a narrow window draws the charts at their new width', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    await pages.load(page, 'results', { fonts: false });
    await page.waitForFunction(() => window.__results?.ready === true);
    await page.evaluate(() => window.__results.mount());
    const chart = page.getByRole('img', { name: 'Células por etiqueta' });
    const wide = (await chart.boundingBox()).width;
    await page.setViewportSize({ width: 1000, height: 900 });
    await page.waitForFunction((w) => document.querySelector('svg[aria-label="Células por etiqueta"]').getBoundingClientRect().width < w - 50, wide);
    const box = await chart.boundingBox();
    const card = await page.locator('.results-charts .section-card').first().boundingBox();
    assert(Math.abs(box.width - (card.width - 28)) <= 1, `chart ${box.width} px wide in a ${card.width} px card`);
    await page.close();
  });

  if (errors.length > 0) fail('page errors', errors.join('; '));
});
