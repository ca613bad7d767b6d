// The Prompt tab on its own test page in headless Chromium: the workspace
// shows the texts, versions, labels and the right-hand column; the final
// prompt opens; typing turns the status to a draft and restoring asks
// first; the prompt test fails without a key with the provider error table's
// words, and with a key runs against a stand-in for the provider that the
// test answers inside the browser (no request leaves the machine), drawing
// its detections and the tile outlines. Screenshots in both themes go to
// e2e/.artifacts/prompt-*.png.
// Run: node e2e/browser/prompt.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

/** A Gemini reply with three cells in the tile or image that was sent. */
function geminiReply() {
  const detections = [
    { label: 'Viva', box_2d: [120, 140, 260, 300], shape: 'ellipse', confidence: 0.93 },
    { label: 'Muerta', box_2d: [420, 520, 560, 660], shape: 'ellipse', confidence: 0.81 },
    { label: 'Viva', box_2d: [700, 240, 840, 380], shape: 'ellipse', confidence: 0.88 },
  ];
  return {
    candidates: [{ content: { parts: [{ text: JSON.stringify({ detections }) }] }, finishReason: 'STOP' }],
    usageMetadata: { promptTokenCount: 2100, candidatesTokenCount: 140 },
    modelVersion: 'gemini-3.8-flash',
  };
}

/** Keeps every request on this machine: the page's own server, the provider stand-in, nothing else. */
async function confine(page, base) {
  const provider = [];
  await page.route('**/*', async (route) => {
    const url = route.request().url();
    if (url.startsWith(base) || url.startsWith('blob:') || url.startsWith('data:')) return route.continue();
    if (url.startsWith('https://generativelanguage.googleapis.com/v1beta/models/')) {
      provider.push(url);
      return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(geminiReply()) });
    }
    return route.abort();
  });
  return provider;
}

async function open(pages, context, query) {
  const errors = [];
  let provider;
  const page = await pages.open(context, 'prompt', { query, errors, fonts: false, before: async (tab) => (provider = await confine(tab, pages.base)) });
  await page.getByRole('heading', { name: 'Prompt', level: 1 }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => !!document.querySelector('.prompt-test-canvas .image-canvas[data-shown]'));
  return { page, errors, provider };
}

await runPageTest(runner, 'prompt page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1440, height: 900 } });
  for (const theme of ['dark', 'light']) {
    await check(`the tab, the preview, a draft and restoring with confirmation (${theme})`, async () => {
      const { page, errors } = await open(pages, context, `theme=${theme}`);
      await page.getByText('Sin versión guardada').first().waitFor();
      await page.getByText('Borrador actual').waitFor();
      const names = await page.locator('.prompt-version-name').allTextContents();
      assert(JSON.stringify(names) === JSON.stringify(['Borrador actual', 'v2 · ignora bordes', 'v1']), `versions ${JSON.stringify(names)}`);
      const select = page.getByLabel('Imagen de prueba');
      assert((await select.inputValue()) === 'img_campo_01', 'the marked image is chosen first');
      await page.screenshot({ path: path.join(artifacts, `prompt-${theme}.png`) });

      await page.getByRole('button', { name: /Vista previa del prompt final/ }).click();
      const preview = page.locator('.prompt-preview-text');
      await preview.waitFor();
      assert((await preview.textContent()).endsWith('[Imagen a analizar]'), 'the final prompt ends with the image placeholder');
      await preview.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(artifacts, `prompt-preview-${theme}.png`) });

      await page.locator('.prompt-version', { hasText: 'v1' }).getByRole('button', { name: 'Restaurar' }).click();
      const dialog = page.getByRole('dialog', { name: 'Restaurar «v1»' });
      await dialog.waitFor();
      await page.screenshot({ path: path.join(artifacts, `prompt-restore-${theme}.png`) });
      await dialog.getByRole('button', { name: 'Restaurar' }).click();
      await page.getByText('Versión «v1»').waitFor();
      const about = await page.getByLabel('De qué se trata').inputValue();
      assert(about === 'Cultivo HeLa', `restored text ${about}`);
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });

    await check(`the prompt test without a key shows the error table's words (${theme})`, async () => {
      const { page, errors, provider } = await open(pages, context, `theme=${theme}`);
      await page.getByRole('button', { name: /^Probar/ }).click();
      const alert = page.locator('.prompt-test .banner.danger');
      await alert.waitFor();
      const text = await alert.textContent();
      assert(text.includes('Falta la API key.') && text.includes('Cargá la clave de Google Gemini en Configuración para usar la IA.'), text);
      await alert.getByRole('button', { name: 'Configuración' }).waitFor();
      assert(provider.length === 0, 'no provider request without a key');
      await alert.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(artifacts, `prompt-error-${theme}.png`) });
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });

    await check(`the prompt test with a key draws the detections and the tiles (${theme})`, async () => {
      const { page, errors, provider } = await open(pages, context, `theme=${theme}&key=1`);
      await page.keyboard.press('Control+Enter');
      await page.getByRole('button', { name: /^Volver a probar/ }).waitFor({ timeout: 20000 });
      assert(provider.length === 4, `one call per tile: ${provider.length}`);
      const summary = await page.locator('.prompt-test-summary').textContent();
      assert(/\d+ detecciones/.test(summary) && summary.includes('tokens entrada'), summary);
      await page.getByRole('switch', { name: /Ver mosaicos \(4\)/ }).click();
      assert((await page.locator('.prompt-tile').count()) === 4, 'four tile outlines');
      const project = await page.evaluate(() => window.promptTest.project());
      assert(project.analyses.length === 0 && !('usage' in project), 'the test wrote nothing into the project');
      await page.locator('.prompt-test-canvas').scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(artifacts, `prompt-result-${theme}.png`) });
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });
  }
});

