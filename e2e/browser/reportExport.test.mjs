// The report export in headless Chromium: a test page with the results
// tab's export button builds the CSV, the workbook and the PDF in the
// browser and hands them over as downloads; each file is then opened by its
// own reader (openpyxl, qpdf and poppler). Saves the menu in both themes and
// the first PDF page to e2e/.artifacts/.
// Run: node e2e/browser/reportExport.test.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;
const BASE_NAME = 'Línea_ A_B - Día 1_';

const READ_SHEETS = `
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(json.dumps([ws.title for ws in wb.worksheets]))
print(json.dumps([wb["Por imagen"]["A2"].value, wb["Por imagen"]["A2"].data_type]))
`;

const errors = [];
await runPageTest(runner, 'set-up', async (pages) => {
  const page = await pages.browser.newPage({ viewport: { width: 900, height: 640 }, acceptDownloads: true });
  await pages.load(page, 'reportExport', { errors, ready: 'reportTest', mount: ['dark'], fonts: false });

  /** Chooses a format in the menu and answers the saved download's path. */
  async function download(item, file) {
    await page.getByRole('button', { name: /Exportar/ }).click();
    const waiting = page.waitForEvent('download');
    await page.getByRole('menuitem', { name: item }).click();
    const saved = await waiting;
    assert(saved.suggestedFilename() === file, `file name ${saved.suggestedFilename()}`);
    const target = path.join(artifacts, `report-export-${file}`);
    await saved.saveAs(target);
    return target;
  }

  await check('CSV download with the byte-order mark, ";" and CR LF', async () => {
    const target = await download(/CSV/, `${BASE_NAME}.csv`);
    const bytes = fs.readFileSync(target);
    assert(bytes.subarray(0, 3).equals(Buffer.from([0xef, 0xbb, 0xbf])), 'no byte-order mark');
    const text = bytes.subarray(3).toString('utf8');
    assert(text.startsWith('Imagen;Pocillo;Condición;Réplica;Viva;'), `header ${text.slice(0, 60)}`);
    assert(text.includes("\r\n'=pozo A1.tif;A1;"), 'formula guard missing');
    assert(text.endsWith('\r\n') && !/[^\r]\n/.test(text), 'line ends');
    await page.waitForFunction(() => window.reportTest.toasts().includes('ok: Datos exportados'));
  });

  await check('workbook built in the browser opens in openpyxl with its sheets', async () => {
    const target = await download(/Excel/, `${BASE_NAME}.xlsx`);
    const [names, first] = execFileSync('/usr/bin/python3', ['-c', READ_SHEETS, target], { encoding: 'utf8' }).trim().split('\n').map((l) => JSON.parse(l));
    const expected = ['Resumen', 'Por imagen', 'Detecciones', 'Tamaño', 'Trazabilidad', 'Costo', 'Auditoría', 'Grupos', 'Precisión'];
    assert(names.join('|') === expected.join('|'), `sheets ${names}`);
    assert(first[0] === '=pozo A1.tif' && first[1] === 's', `first image cell ${first}`);
  });

  await check('PDF built in the browser passes qpdf and reads back in poppler', async () => {
    const target = await download(/PDF/, `${BASE_NAME}.pdf`);
    execFileSync('qpdf', ['--check', target], { encoding: 'utf8' });
    const info = execFileSync('pdfinfo', [target], { encoding: 'utf8' });
    assert(/Page size:\s+595\.28 x 841\.89 pts \(A4\)/.test(info), info);
    const text = execFileSync('pdftotext', ['-layout', target, '-'], { encoding: 'utf8' });
    assert(text.includes('Informe de resultados') && text.includes('Conteo por imagen'), 'report text');
    execFileSync('pdftoppm', ['-r', '60', '-png', '-f', '1', '-l', '1', '-singlefile', target, path.join(artifacts, 'report-export-pdf-page1')]);
    await page.waitForFunction(() => window.reportTest.toasts().includes('ok: Informe exportado'));
  });

  for (const theme of ['dark', 'light']) {
    await check(`export button and its menu (${theme})`, async () => {
      const tab = await pages.load(await pages.browser.newPage({ viewport: { width: 900, height: 520 } }), 'reportExport', { errors, ready: 'reportTest', mount: [theme] });
      const trigger = tab.getByRole('button', { name: /Exportar/ });
      await trigger.click();
      const menu = tab.getByRole('menu');
      await menu.waitFor();
      const titles = await tab.locator('.export-menu-title').allTextContents();
      assert(titles.join('|').toLowerCase() === 'datos|anotaciones|figuras|informe', `titles ${titles}`);
      const box = await menu.boundingBox();
      const button = await trigger.boundingBox();
      assert(Math.abs(box.width - 290) < 1.5, `menu width ${box.width}`);
      assert(Math.abs(box.x + box.width - (button.x + button.width)) < 1.5, 'menu not right-aligned with its trigger');
      assert(Math.abs(box.y - (button.y + button.height + 4)) < 1.5, 'menu not 4 px under its trigger');
      await tab.screenshot({ path: path.join(artifacts, `report-export-menu-${theme}.png`) });
      await tab.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await tab.close();
    });
  }

  await check('no page errors', async () => {
    assert(errors.length === 0, errors.join('; '));
  });
});
