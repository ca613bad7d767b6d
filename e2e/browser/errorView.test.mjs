// A tab that fails to show, on its own test page in headless Chromium: the
// workspace frame stays, the tab's place holds the Spanish message with the
// failure, "Reintentar" and "Volver a proyectos". Screenshots in both themes
// go to e2e/.artifacts/error-view-*.png.
// Run: node e2e/browser/errorView.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

await runPageTest(runner, 'error view page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1440, height: 900 } });
  for (const theme of ['dark', 'light']) {
    await check(`a failing tab shows the message inside the standing workspace (${theme})`, async () => {
      const errors = [];
      const page = await pages.open(context, 'errorView', { query: `theme=${theme}`, errors });
      page.on('console', (m) => errors.push(m.text().slice(0, 300)));
      const alert = page.getByRole('alert');
      await alert.waitFor().catch((err) => {
        throw new Error(`${err.message}: ${errors.join(' / ')}`);
      });
      const text = await alert.innerText();
      assert(text.includes('No se pudo mostrar la pestaña Contexto'), text);
      assert(text.includes('No se perdió nada'), text);
      assert(await page.getByRole('button', { name: 'Reintentar' }).isVisible(), 'Reintentar');
      assert(await page.getByRole('button', { name: 'Volver a proyectos' }).isVisible(), 'Volver a proyectos');
      assert(await page.getByRole('navigation', { name: 'Navegación principal' }).isVisible(), 'the sidebar stands');
      await page.screenshot({ path: path.join(artifacts, `error-view-${theme}.png`) });
      await page.close();
    });
  }
});
