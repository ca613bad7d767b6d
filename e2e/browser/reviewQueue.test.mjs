// The confidence review queue and the quick counter's pieces in headless
// Chromium: bundles a test page with the real components over a sample
// analysis whose image is painted and stored by the page, decides and
// undoes with the keyboard, checks that the crops draw the stored image,
// and saves screenshots in both themes to e2e/.artifacts/.
// Run: node e2e/browser/reviewQueue.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;

const errors = [];
await runPageTest(runner, 'review queue page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1180, height: 860 } });

  const open = (theme, view) => pages.open(context, 'reviewQueue', { query: { theme, view }, errors, ready: 'queueTest' });
  const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `review-queue-${name}.png`), fullPage: true });
  const detection = (page, id) => page.evaluate((id) => window.queueTest.project().analyses[0].images[0].detections.find((d) => d.id === id), id);
  /** The crops draw the stored image once its URL has loaded. */
  const cropsLoaded = (page) =>
    page.waitForFunction(() => {
      const layers = [...document.querySelectorAll('.rq-crop-image')];
      return layers.length > 2 && layers.every((l) => getComputedStyle(l).backgroundImage.startsWith('url("blob:'));
    });

  for (const theme of ['dark', 'light']) {
    await check(`queue: decide, undo and strip (${theme})`, async () => {
      const page = await open(theme, 'queue');
      await page.getByText(/ en la cola$/).waitFor();
      await cropsLoaded(page);
      const first = await page.getByText(/ en la cola$/).textContent();
      assert(first === '1 de 11 en la cola', `queue starts "${first}"`);
      assert(await page.getByText('sin dato').isVisible(), 'a detection without confidence is not first');
      await shot(page, `queue-${theme}`);
      await page.keyboard.press('a');
      await page.getByText('1 de 10 en la cola').waitFor();
      assert((await detection(page, 'd_5')).reviewed === true, 'A did not accept d_5');
      await page.keyboard.press('Control+Backspace');
      await page.keyboard.press('x');
      await page.getByText('1 de 9 en la cola').waitFor();
      await page.keyboard.press('Control+z');
      await page.getByText('1 de 10 en la cola').waitFor();
      const audit = await page.evaluate(() => window.queueTest.project().analyses[0].audit.map((e) => e.action));
      assert(audit.join(',') === 'review,delete,undo', `audit ${audit}`);
      await page.locator('.rq-strip-item').nth(2).click();
      await page.getByText('4 de 10 en la cola').waitFor();
      await page.keyboard.press('o');
      const opened = await page.evaluate(() => window.queueTest.opened);
      assert(opened.length === 1 && opened[0].startsWith('img_pozo_A1/d_'), `opened ${opened}`);
      await page.close();
    });

    await check(`queue: locked banner and end state (${theme})`, async () => {
      const page = await open(theme, 'locked');
      await page.getByText(/^Análisis bloqueado por ana@lab.example/).waitFor();
      await cropsLoaded(page);
      assert(await page.getByRole('button', { name: /^Aceptar/ }).isDisabled(), 'accept enabled on a locked analysis');
      await shot(page, `locked-${theme}`);
      await page.getByRole('slider', { name: 'Umbral de confianza' }).fill('0');
      await page.getByLabel('Incluir sin confianza').uncheck();
      await page.getByText('No hay detecciones para revisar con estos filtros').waitFor();
      await shot(page, `empty-${theme}`);
      await page.close();
    });

    await check(`queue button, counter dialog and head-up panel (${theme})`, async () => {
      let page = await open(theme, 'button');
      const pill = await page.locator('.rq-pill').first().textContent();
      assert(pill === '11', `pill shows ${pill}`);
      await shot(page, `button-${theme}`);
      await page.close();

      page = await open(theme, 'dialog');
      await page.getByText('Hay una etiqueta repetida en dos teclas.').waitFor();
      assert(await page.getByRole('button', { name: 'Empezar a contar' }).isDisabled(), 'start enabled with a repeated label');
      await page.screenshot({ path: path.join(artifacts, `review-queue-dialog-${theme}.png`) });
      await page.close();

      page = await open(theme, 'hud');
      await page.getByText('Contador rápido').waitFor();
      await page.keyboard.press('[');
      await page.keyboard.press('3');
      const state = await page.evaluate(() => window.hudState());
      assert(state.config.size === 2 && state.active === 'l_apop', `hud state ${JSON.stringify(state)}`);
      await shot(page, `hud-${theme}`);
      await page.close();
    });
  }
  if (errors.length > 0) fail('page errors', errors.join(' | '));
});
