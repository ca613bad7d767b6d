// The analysis image editor on its own test page in headless Chromium: a
// detection picked in the list is relabelled with a digit, a rectangle drawn
// with the mouse waits in the label picker and is labelled with a digit,
// undo takes it back; the list orders by confidence; a locked analysis
// shows its banner and keeps its detections. Screenshots in both themes go
// to e2e/.artifacts/editor-*.png.
// Run: node e2e/browser/editor.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

const detectionsOf = (page) => page.evaluate(() => window.editorTest.project().analyses[0].images[0].detections);
const auditOf = (page) => page.evaluate(() => (window.editorTest.project().analyses[0].audit ?? []).map((e) => e.action));

async function open(pages, context, query) {
  const errors = [];
  const page = await pages.open(context, 'editor', { query, errors, fonts: false });
  // The canvas says when it shows the picture.
  await page.locator('.image-canvas[data-shown]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  return { page, errors };
}

await runPageTest(runner, 'editor page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1360, height: 800 }, deviceScaleFactor: 1 });

  for (const theme of ['dark', 'light']) {
    await check(`corrections with mouse and keys (${theme})`, async () => {
      const { page, errors } = await open(pages, context, `theme=${theme}`);
      const list = page.getByRole('listbox', { name: 'Detecciones' });
      assert((await list.getByRole('option').count()) === 11, 'eleven live detections listed');

      await list.getByRole('option').first().click();
      await page.keyboard.press('2');
      let dets = await detectionsOf(page);
      assert(dets[0].labelId === 'l_muerta' && dets[0].aiLabelId === 'l_viva', 'digit 2 relabels the selection');
      await page.keyboard.press('Control+2');
      await page.keyboard.press('Control+Backspace');
      dets = await detectionsOf(page);
      assert(dets[0].labelId === 'l_muerta' && dets[0].deleted !== true, 'mod keys leave the selection alone');

      await page.keyboard.press('Escape');
      await page.keyboard.press('r');
      const box = await page.locator('.image-canvas').boundingBox();
      const x0 = box.x + box.width * 0.45;
      const y0 = box.y + box.height * 0.3;
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      await page.mouse.move(x0 + 60, y0 + 50, { steps: 5 });
      await page.mouse.up();
      await page.getByRole('dialog', { name: 'Etiquetar forma' }).waitFor();
      if (theme === 'dark') await page.screenshot({ path: path.join(artifacts, 'editor-picker-dark.png') });
      await page.keyboard.press('3');
      dets = await detectionsOf(page);
      assert(dets.length === 13 && dets[12].labelId === 'l_apop' && dets[12].source === 'manual', 'the drawn shape became a manual Apoptosis detection');
      assert((await page.getByTitle('Etiqueta activa').textContent()).includes('Apoptosis'), 'the picked label is active');

      await page.keyboard.press('Control+z');
      dets = await detectionsOf(page);
      assert(dets.length === 12, 'undo removed the drawn detection');
      await page.keyboard.press('Control+Shift+Z');
      assert((await detectionsOf(page)).length === 13, 'redo brought it back');
      const actions = await auditOf(page);
      assert(actions.join(',') === 'relabel,add,undo,redo', `audit ${actions}`);

      await page.getByRole('button', { name: 'Por número' }).click();
      const first = await list.getByRole('option').first().textContent();
      assert(first.startsWith('1'), `lowest confidence first: ${first}`);
      await page.getByRole('button', { name: 'Restaurar 1 borrada' }).waitFor();
      await page.screenshot({ path: path.join(artifacts, `editor-${theme}.png`) });
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });

    await check(`counting chamber and reference mode (${theme})`, async () => {
      const { page, errors } = await open(pages, context, `theme=${theme}`);
      await page.keyboard.press('n');
      await page.getByRole('button', { name: 'Usar cámara en esta imagen' }).click();
      await page.locator('.chamber-overlay').waitFor();
      const grid = await page.evaluate(() => window.editorTest.project().analyses[0].images[0].hemocytometer);
      assert(grid && grid.squares.join() === '0,2,6,8', 'the default grid is laid');
      await page.screenshot({ path: path.join(artifacts, `editor-chamber-${theme}.png`) });
      await page.keyboard.press('m');
      await page.getByText('Conteo de referencia.').waitFor();
      await page.keyboard.press('r');
      const box = await page.locator('.image-canvas').boundingBox();
      await page.mouse.move(box.x + 120, box.y + 120);
      await page.mouse.down();
      await page.mouse.move(box.x + 170, box.y + 165, { steps: 4 });
      await page.mouse.up();
      await page.keyboard.press('1');
      const reference = await page.evaluate(() => window.editorTest.project().analyses[0].images[0].reference);
      assert(reference && reference.marks.length === 1 && reference.complete === false, 'one reference mark');
      await page.screenshot({ path: path.join(artifacts, `editor-reference-${theme}.png`) });
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });

    await check(`a locked analysis is read-only (${theme})`, async () => {
      const { page, errors } = await open(pages, context, `theme=${theme}&locked=1`);
      await page.getByText(/Análisis bloqueado por ana@lab\.example el .*Solo lectura\./).waitFor();
      const before = await detectionsOf(page);
      await page.getByRole('listbox', { name: 'Detecciones' }).getByRole('option').first().click();
      await page.keyboard.press('2');
      await page.keyboard.press('Delete');
      assert(JSON.stringify(await detectionsOf(page)) === JSON.stringify(before), 'nothing changed');
      assert(await page.getByRole('button', { name: 'Enviar a entrenamiento' }).isEnabled(), 'send to training stays available');
      await page.screenshot({ path: path.join(artifacts, `editor-locked-${theme}.png`) });
      assert(errors.length === 0, errors.join('; '));
      await page.close();
    });
  }

  await check('quick counter in full screen, with the head-up panel', async () => {
    const { page, errors } = await open(pages, context, 'theme=dark&locked=1');
    await page.keyboard.press('m');
    await page.keyboard.press('p');
    const dialog = page.getByRole('dialog', { name: 'Contador rápido' });
    await dialog.waitFor();
    await dialog.getByRole('button', { name: 'Empezar a contar' }).click();
    const box = await page.locator('.image-canvas').boundingBox();
    await page.mouse.click(box.x + box.width * 0.3, box.y + box.height * 0.8);
    await page.mouse.click(box.x + box.width * 0.6, box.y + box.height * 0.75);
    const reference = await page.evaluate(() => window.editorTest.project().analyses[0].images[0].reference);
    assert(reference && reference.marks.length === 2, `two clicks, two marks (${reference?.marks.length})`);
    assert((await page.evaluate(() => window.editorTest.project().analyses[0].audit ?? [])).length === 0, 'no audit entry');
    await page.screenshot({ path: path.join(artifacts, 'editor-counter-dark.png') });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Terminar' }).waitFor({ state: 'detached' });
    assert(errors.length === 0, errors.join('; '));
    await page.close();
  });

  await check('navigation skips pending images and the error banner offers a retry', async () => {
    const { page } = await open(pages, context, 'theme=dark');
    await page.keyboard.press('ArrowRight');
    await page.getByText('Esta imagen no se pudo analizar.', { exact: false }).waitFor();
    assert((await page.getByText('2 / 3').count()) === 1, 'position 2 of 3');
    await page.screenshot({ path: path.join(artifacts, 'editor-error-dark.png') });
    await page.close();
  });
});
