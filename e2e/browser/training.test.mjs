// The training tab in headless Chromium (browser mode): a new project starts
// on the importer, "Usar imágenes de ejemplo" paints and imports the three
// sample pictures, a rectangle drawn with the mouse waits in the label
// picker and becomes an example of a new label, undo takes it back and redo
// returns it, the gallery shows its crop, and the quick counter marks cells
// by clicks in full screen, then the tally lists them. A PDF picked by
// mistake is refused by name. Screenshots in both themes.
// Needs a built interface: npx vite build. Run: node e2e/browser/training.test.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, assert, createRunner, launchPersistent, requireDist, serveDist } from '../harness.mjs';

const { check, finish } = createRunner();
const PROFILE = { name: 'Ana Pérez', email: 'ana@lab.example', password: 'clave-segura-1' };

async function setTheme(page, theme) {
  await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
}

async function main() {
  requireDist();
  const server = await serveDist();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-training-'));
  const context = await launchPersistent(userDataDir, { viewport: { width: 1440, height: 900 } });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));

  try {
    await check('a new project opens on the training importer', async () => {
      await page.goto(base, { waitUntil: 'load' });
      await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
      await page.getByRole('button', { name: 'Crear perfil' }).click();
      await page.getByLabel('Nombre').fill(PROFILE.name);
      await page.getByLabel('Email').fill(PROFILE.email);
      await page.getByLabel('Contraseña', { exact: true }).fill(PROFILE.password);
      await page.getByLabel('Repetir contraseña').fill(PROFILE.password);
      await page.getByRole('button', { name: 'Crear perfil' }).click();
      await page.getByRole('button', { name: 'Crear el primer proyecto' }).click();
      await page.getByLabel('Nombre').fill('Cultivo HeLa');
      await page.getByRole('button', { name: 'Crear proyecto' }).click();
      await page.getByText('Agregá fotos para marcar ejemplos').waitFor();
      await setTheme(page, 'dark');
      await page.screenshot({ path: path.join(artifacts, 'training-importer-dark.png') });
    });

    await check('a PDF picked by mistake is refused by name, in both themes', async () => {
      const chooser = page.waitForEvent('filechooser');
      await page.locator('.training-importer .dropzone').click();
      await (await chooser).setFiles([{ name: 'informe.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.7\n') }]);
      const toast = page.getByText('No se pudo importar 1 archivo: informe.pdf: Tipo de archivo no admitido');
      await toast.waitFor();
      for (const theme of ['dark', 'light']) {
        await setTheme(page, theme);
        // Colours ease over to the new theme; the picture waits for the end.
        await page.waitForTimeout(500);
        await page.screenshot({ path: path.join(artifacts, `training-refused-${theme}.png`) });
      }
      await setTheme(page, 'dark');
      assert((await page.locator('.training-image-name').count()) === 0, 'a refused file became an image');
    });

    await check('the sample images are painted, imported and the first is shown', async () => {
      await page.getByRole('button', { name: 'Usar imágenes de ejemplo' }).click();
      await page.getByText('Se agregaron 3 imágenes').waitFor({ timeout: 30000 });
      const names = await page.locator('.training-image-name').allTextContents();
      assert(JSON.stringify(names) === JSON.stringify(['muestra_sintetica_01.png', 'muestra_sintetica_02.png', 'muestra_sintetica_03.png']), `imágenes ${JSON.stringify(names)}`);
      await page.locator('.annotate-nav').getByText('1/3').waitFor();
    });

    await check('a rectangle drawn with the mouse becomes an example of a new label; undo and redo step it', async () => {
      const canvas = page.locator('.annotate-canvas canvas').first();
      await canvas.waitFor();
      await page.waitForTimeout(300);
      const box = await canvas.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x - 30, y - 30);
      await page.mouse.down();
      await page.mouse.move(x + 10, y + 10, { steps: 4 });
      await page.mouse.move(x + 30, y + 30, { steps: 4 });
      await page.mouse.up();
      const picker = page.getByRole('dialog', { name: 'Etiquetar forma' });
      await picker.waitFor();
      await page.keyboard.type('Viva');
      await picker.getByText('Enter crea «Viva» · Esc cancela').waitFor();
      await page.screenshot({ path: path.join(artifacts, 'training-picker-dark.png') });
      await page.keyboard.press('Enter');
      await picker.waitFor({ state: 'detached' });
      await page.locator('.mark-row').first().waitFor();
      assert((await page.locator('.mark-row').count()) === 1, 'no quedó una marca');
      await page.keyboard.press('Control+z');
      await page.getByText('Dibujá con').waitFor();
      await page.keyboard.press('Control+Shift+Z');
      await page.locator('.mark-row').first().waitFor();
      await page.screenshot({ path: path.join(artifacts, 'training-annotate-dark.png') });
      await setTheme(page, 'light');
      await page.screenshot({ path: path.join(artifacts, 'training-annotate-light.png') });
    });

    await check('the gallery shows the crop under its label with the few-examples warning', async () => {
      await page.getByRole('tab', { name: /Ejemplos/ }).click();
      const group = page.getByRole('region', { name: 'Viva' });
      await group.getByText('Pocos ejemplos: marcá al menos 5').waitFor();
      assert((await group.locator('.example-card').count()) === 1, 'falta el recorte');
      await page.screenshot({ path: path.join(artifacts, 'training-gallery-light.png') });
      await setTheme(page, 'dark');
      await page.screenshot({ path: path.join(artifacts, 'training-gallery-dark.png') });
    });

    await check('the quick counter: P opens the set-up, clicks mark cells in full screen, Escape ends; the tally lists the examples', async () => {
      await page.getByRole('tab', { name: /Anotar/ }).click();
      const canvas = page.locator('.annotate-canvas canvas').first();
      await canvas.waitFor();
      await page.keyboard.press('p');
      const dialog = page.getByRole('dialog', { name: 'Contador rápido' });
      await dialog.waitFor();
      await dialog.getByPlaceholder('Ej.: Muerta').fill('Muerta');
      await dialog.getByRole('button', { name: 'Agregar' }).click();
      assert((await dialog.getByLabel('Etiqueta de la tecla 2').inputValue()) !== '', 'la etiqueta nueva no tomó la tecla 2');
      await page.screenshot({ path: path.join(artifacts, 'training-counter-setup-dark.png') });
      await dialog.getByRole('button', { name: 'Empezar a contar' }).click();
      await dialog.waitFor({ state: 'detached' });
      const hud = page.locator('.qc-tally').filter({ hasText: 'Contador rápido' });
      await hud.waitFor();
      await page.waitForTimeout(300);
      // In full screen the image fills the window's height, centred: click well inside it.
      await page.mouse.click(500, 250);
      await page.keyboard.press('2');
      await page.mouse.click(900, 500);
      await page.mouse.click(600, 700);
      await hud.locator('.qc-tally-total').getByText('4').waitFor();
      const counts = await hud.locator('.qc-tally-count').allTextContents();
      assert(JSON.stringify(counts) === JSON.stringify(['2', '2']), `cuentas ${JSON.stringify(counts)}`);
      await page.screenshot({ path: path.join(artifacts, 'training-counter-dark.png') });
      await setTheme(page, 'light');
      await page.screenshot({ path: path.join(artifacts, 'training-counter-light.png') });
      await page.keyboard.press('Escape');
      await hud.waitFor({ state: 'detached' });
      await page.keyboard.press('f');
      const tally = page.locator('.qc-tally').filter({ hasText: 'Ejemplos en esta imagen' });
      await tally.waitFor();
      const total = await tally.locator('.qc-tally-total').textContent();
      assert(total === '4', `el total de ejemplos es ${total}`);
      await page.screenshot({ path: path.join(artifacts, 'training-tally-light.png') });
      await setTheme(page, 'dark');
      await page.screenshot({ path: path.join(artifacts, 'training-tally-dark.png') });
      await page.keyboard.press('f');
    });

    await check('nothing was printed as a page error', async () => {
      assert(errors.length === 0, errors.join(' | '));
    });
  } finally {
    await context.close();
    server.close();
  }
  finish();
}

main();
