// The analysis set-up pieces in headless Chromium: files dropped on the drop
// zone through the browser's own drag events (a real DataTransfer with
// files, each passed on to the import; dragged text is refused), and screenshots of the mode and tiling
// panels, the atoms, the history list and the analyze and raise-cap dialogs
// in both themes, saved to e2e/.artifacts/analysis-setup/.
// Run: node e2e/browser/analysisSetup.test.mjs
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check, fail } = runner;
const shotDir = path.join(artifacts, 'analysis-setup');

/** Fires dragenter, dragover and drop on the zone with a DataTransfer made in the page. */
function dropOnZone(page, { names, text }) {
  return page.evaluate(
    async ({ names, text }) => {
      const zone = document.querySelector('button.dropzone');
      const dt = new DataTransfer();
      if (text) dt.setData('text/plain', text);
      for (const name of names) dt.items.add(new File([new Uint8Array([1, 2, 3])], name));
      const fire = (type) => zone.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      const enterAllowed = !fire('dragenter');
      await new Promise((r) => requestAnimationFrame(r));
      const over = zone.classList.contains('over');
      const overAllowed = !fire('dragover');
      fire('drop');
      await new Promise((r) => setTimeout(r, 50));
      return { enterAllowed, overAllowed, over, after: zone.classList.contains('over'), dropped: window.__dropped.slice() };
    },
    { names, text },
  );
}

await runPageTest(runner, 'analysis set-up page', async (pages) => {
  fs.mkdirSync(shotDir, { recursive: true });
  const context = await pages.browser.newContext({ viewport: { width: 1060, height: 640 }, deviceScaleFactor: 1 });
  const errors = [];
  const open = (query) => pages.open(context, 'analysisSetup', { query, errors });

  await check('files dropped on the zone arrive as sources (the import refuses those that are no image); text does not', async () => {
    const page = await open('theme=dark&view=panels');
    const text = await dropOnZone(page, { names: [], text: 'hola' });
    assert(!text.enterAllowed && !text.overAllowed && !text.over, `text drag accepted: ${JSON.stringify(text)}`);
    const files = await dropOnZone(page, { names: ['pozo A1.tif', 'notas.txt', 'B2.PNG'] });
    assert(files.enterAllowed && files.overAllowed, 'the file drag was not allowed');
    assert(files.over && !files.after, `highlight ${files.over} → ${files.after}`);
    assert(JSON.stringify(files.dropped) === JSON.stringify([['pozo A1.tif', 'notas.txt', 'B2.PNG']]), `dropped ${JSON.stringify(files.dropped)}`);
    const other = await dropOnZone(page, { names: ['notas.txt'] });
    assert(JSON.stringify(other.dropped.at(-1)) === JSON.stringify(['notas.txt']), `a lone non-image was dropped silently: ${JSON.stringify(other.dropped)}`);
    await page.close();
  });

  for (const theme of ['dark', 'light']) {
    await check(`panels screenshot (${theme})`, async () => {
      const page = await open(`theme=${theme}&view=panels`);
      await page.getByText('El modelo local solo funciona en la app de escritorio.').waitFor();
      await page.screenshot({ path: path.join(shotDir, `panels-${theme}.png`) });
      await page.getByRole('option', { name: /HeLa control/ }).getByRole('button', { name: 'Acciones' }).click();
      await page.getByRole('menuitem', { name: 'Eliminar' }).waitFor();
      await page.screenshot({ path: path.join(shotDir, `history-menu-${theme}.png`) });
      await page.close();
    });

    await check(`analyze dialog screenshot (${theme})`, async () => {
      const page = await open(`theme=${theme}&view=analyze`);
      const dialog = page.getByRole('dialog', { name: 'Analizar 3 imágenes' });
      await dialog.waitFor();
      const box = await dialog.boundingBox();
      assert(box && Math.round(box.width) === 540, `dialog ${box?.width} px wide`);
      assert((await page.getByRole('button', { name: 'Analizar' }).evaluate((b) => b === document.activeElement)) === true, '"Analizar" not focused');
      await page.screenshot({ path: path.join(shotDir, `analyze-${theme}.png`), fullPage: true });
      await page.close();
    });

    await check(`raise-cap dialog screenshot (${theme})`, async () => {
      const page = await open(`theme=${theme}&view=raise`);
      await page.getByRole('dialog', { name: 'Subir tope de gasto' }).waitFor();
      const value = await page.getByLabel('Nuevo tope').inputValue();
      assert(value === '1.5', `proposed ${value}`);
      await page.screenshot({ path: path.join(shotDir, `raise-cap-${theme}.png`) });
      await page.close();
    });
  }
  if (errors.length) fail('no page errors', errors.join('; '));
});
