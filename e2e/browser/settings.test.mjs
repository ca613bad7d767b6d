// The settings screen opened from a project, under the menu bar, in headless
// Chromium: opening the settings again (mod+, and the sidebar's entry) keeps
// the "Volver a" button and where it goes back to; replacing the stored
// Gemini key and saving it shows the key locked and tested, against a
// stand-in for the provider answered inside the browser (no request leaves
// the machine). Screenshots of the screen and of the key card in both
// themes go to e2e/.artifacts/settings-*.png.
// Run: node e2e/browser/settings.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;

/** Keeps every request on this machine: the page's own server, the provider stand-in, nothing else. */
async function confine(page, base) {
  const listed = [];
  await page.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith(base) || url.startsWith('blob:') || url.startsWith('data:')) return route.continue();
    if (url.startsWith('https://generativelanguage.googleapis.com/v1beta/models')) {
      listed.push(route.request().headers()['x-goog-api-key'] ?? url);
      const models = ['gemini-3.8-flash', 'gemini-3.5-flash-lite', 'gemini-2.5-flash-lite'].map((id) => ({
        name: `models/${id}`,
        supportedGenerationMethods: ['generateContent'],
      }));
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ models }) });
    }
    return route.abort();
  });
  return listed;
}

await runPageTest(runner, 'settings page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1280, height: 820 } });
  for (const theme of ['dark', 'light']) {
    const errors = [];
    let listed;
    const page = await pages.open(context, 'settings', {
      query: { theme },
      errors,
      fonts: false,
      before: async (tab) => (listed = await confine(tab, pages.base)),
    });
    await page.getByRole('heading', { name: 'Configuración', level: 1 }).waitFor();
    await page.evaluate(() => document.fonts.ready);
    const back = page.getByRole('button', { name: 'Volver a Conteo HeLa' });

    await check(`opening the settings again keeps "Volver a" (${theme})`, async () => {
      assert(await back.isVisible(), 'no "Volver a" button on arrival');
      await page.keyboard.press('Control+Comma');
      assert(await back.isVisible(), 'mod+, dropped the button');
      await page.locator('.sidebar').getByRole('button', { name: 'Configuración', exact: true }).click();
      assert(await back.isVisible(), 'the sidebar entry dropped the button');
      const view = await page.evaluate(() => window.settingsTest.view());
      assert(view.kind === 'settings' && view.from === 'project', `view ${JSON.stringify(view)}`);
      await page.screenshot({ path: path.join(artifacts, `settings-back-${theme}.png`) });
    });

    await check(`a replaced key is shown locked once saved (${theme})`, async () => {
      const card = page.getByRole('region', { name: 'Google Gemini' });
      await card.getByRole('button', { name: 'Reemplazar' }).click();
      await card.getByPlaceholder('AIza…').fill('AIza-nueva');
      await card.getByRole('button', { name: 'Guardar' }).click();
      await card.getByText('3 modelos disponibles con esta clave').waitFor();
      assert((await card.getByPlaceholder('AIza…').count()) === 0, 'the key field is still open');
      assert((await card.getByRole('button', { name: 'Cancelar' }).count()) === 0, '"Cancelar" still shown');
      assert(await card.getByRole('button', { name: 'Reemplazar' }).isVisible(), 'no "Reemplazar" after saving');
      assert(listed.length === 1, `${listed.length} model listings`);
      const toasts = await page.evaluate(() => window.settingsTest.toasts());
      assert(toasts.includes('ok: Clave de Google Gemini guardada y verificada'), `toasts ${toasts.join(' | ')}`);
      await card.screenshot({ path: path.join(artifacts, `settings-key-card-${theme}.png`) });
    });

    await check(`"Volver a" goes back to the project's tab and focus (${theme})`, async () => {
      await back.click();
      const [view, focus] = await page.evaluate(() => [window.settingsTest.view(), window.settingsTest.focus()]);
      assert(view.kind === 'project' && view.tab === 'results', `view ${JSON.stringify(view)}`);
      assert(focus.analysisId === 'a_1', `focus ${JSON.stringify(focus)}`);
    });
    if (errors.length) fail(`no page errors (${theme})`, errors.join('; '));
    await page.close();
  }
});
