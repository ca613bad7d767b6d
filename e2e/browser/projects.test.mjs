// The sign-in and projects screens in headless Chromium (browser mode), from
// a fresh profile: creates a local profile, signs out and in again, creates
// two projects, renames one, deletes the other, reloads the page and finds
// the session and the remaining project kept.
// Needs a built interface: npx vite build. Run: node e2e/browser/projects.test.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { artifacts, assert, createRunner, launchPersistent, requireDist, serveDist } from '../harness.mjs';

const { check, fail, finish } = createRunner();

const PROFILE = { name: 'Ana Pérez', email: 'ana@lab.example', password: 'clave-segura-1' };

async function projectNames(page) {
  return page.locator('.projects-table tbody .project-name').allTextContents();
}

async function createProject(page, name, description) {
  const first = page.getByRole('button', { name: 'Crear el primer proyecto' });
  if (await first.isVisible()) await first.click();
  else await page.getByRole('button', { name: /^Nuevo proyecto/ }).click();
  await page.getByLabel('Nombre').fill(name);
  await page.getByLabel('Descripción').fill(description);
  await page.getByRole('button', { name: 'Crear proyecto' }).click();
  await page.getByRole('navigation', { name: 'Navegación principal' }).getByText('PASOS').waitFor();
  // Back to the list through the project switcher.
  await page.getByRole('button', { name: 'Cambiar de proyecto' }).click();
  await page.getByRole('menuitem', { name: 'Todos los proyectos' }).click();
  await page.getByRole('heading', { name: 'Proyectos' }).waitFor();
}

async function rowAction(page, project, action) {
  await page.getByRole('button', { name: `Acciones de ${project}` }).click();
  await page.getByRole('menuitem', { name: action }).click();
}

async function main() {
  requireDist();
  const server = await serveDist();
  const base = `http://127.0.0.1:${server.address().port}/`;
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-projects-'));
  const context = await launchPersistent(userDataDir, {
    viewport: { width: 1440, height: 900 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (err) => errors.push(err.message));
  page.on('console', (msg) => {
    if (msg.type() === 'error') errors.push(msg.text());
  });

  try {
    await check('a fresh start shows the sign-in screen with its picture', async () => {
      await page.goto(base, { waitUntil: 'load' });
      await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
      const picture = page.locator('.signin-hero img');
      await picture.waitFor();
      const size = await picture.evaluate(async (img) => {
        await img.decode();
        return [img.naturalWidth, img.naturalHeight];
      });
      assert(size[0] === 1400 && size[1] === 781, `imagen de ${size.join(' × ')}`);
      assert(await page.getByText('Perfiles locales en este equipo').isVisible(), 'sin el texto de perfiles locales');
      await page.screenshot({ path: path.join(artifacts, 'projects-signin.png') });
    });

    await check('a bad e-mail is refused on the screen', async () => {
      await page.getByLabel('Email').fill('ana.lab.example');
      await page.getByLabel('Contraseña').fill('x');
      await page.getByLabel('Contraseña').press('Enter');
      await page.getByRole('alert').getByText('Ingresá un email válido').waitFor();
    });

    await check('a local profile is created and signs in', async () => {
      await page.getByRole('button', { name: 'Crear perfil' }).click();
      await page.getByRole('heading', { name: 'Crear perfil local' }).waitFor();
      await page.getByLabel('Nombre').fill(PROFILE.name);
      await page.getByLabel('Email').fill(PROFILE.email);
      await page.getByLabel('Contraseña', { exact: true }).fill(PROFILE.password);
      await page.getByLabel('Repetir contraseña').fill(PROFILE.password);
      await page.getByRole('button', { name: 'Crear perfil' }).click();
      await page.getByText('Todavía no tenés proyectos').waitFor();
    });

    await check('signing out and in again with the profile', async () => {
      await page.getByRole('button', { name: PROFILE.name }).click();
      await page.getByRole('menuitem', { name: 'Cerrar sesión' }).click();
      await page.getByRole('heading', { name: 'Iniciar sesión' }).waitFor();
      await page.getByLabel('Email').fill(PROFILE.email.toUpperCase());
      await page.getByLabel('Contraseña').fill('otra-clave-1');
      await page.getByRole('button', { name: 'Ingresar' }).click();
      await page.getByRole('alert').getByText('Email o contraseña incorrectos').waitFor();
      await page.getByLabel('Contraseña').fill(PROFILE.password);
      await page.getByRole('button', { name: 'Ingresar' }).click();
      await page.getByText('Todavía no tenés proyectos').waitFor();
    });

    await check('two projects are created', async () => {
      await createProject(page, 'Cultivo HeLa', 'Viabilidad a 24 h');
      await createProject(page, 'Neuronas corticales', 'Tinción DAPI');
      const names = await projectNames(page);
      assert(JSON.stringify(names) === JSON.stringify(['Neuronas corticales', 'Cultivo HeLa']), `lista ${JSON.stringify(names)}`);
      await page.screenshot({ path: path.join(artifacts, 'projects-list.png') });
    });

    await check('one project is renamed', async () => {
      await rowAction(page, 'Cultivo HeLa', 'Renombrar y editar');
      const dialog = page.getByRole('dialog', { name: 'Editar proyecto' });
      await dialog.getByLabel('Nombre').fill('Cultivo HeLa · 48 h');
      await dialog.getByRole('button', { name: 'Guardar' }).click();
      await dialog.waitFor({ state: 'detached', timeout: 5000 });
      await page.locator('.project-name', { hasText: 'Cultivo HeLa · 48 h' }).waitFor();
    });

    await check('the other project is deleted', async () => {
      await rowAction(page, 'Neuronas corticales', 'Eliminar');
      const dialog = page.getByRole('dialog', { name: 'Eliminar proyecto' });
      await dialog.getByText(/Se borran del disco «Neuronas corticales»/).waitFor();
      await dialog.getByRole('button', { name: 'Eliminar' }).click();
      await page.locator('.project-name', { hasText: 'Neuronas corticales' }).waitFor({ state: 'detached', timeout: 5000 });
      const names = await projectNames(page);
      assert(JSON.stringify(names) === JSON.stringify(['Cultivo HeLa · 48 h']), `lista ${JSON.stringify(names)}`);
    });

    await check('after a reload the session and the projects are kept', async () => {
      await page.reload({ waitUntil: 'load' });
      await page.getByRole('heading', { name: 'Proyectos' }).waitFor();
      await page.locator('.project-name').first().waitFor();
      const names = await projectNames(page);
      assert(JSON.stringify(names) === JSON.stringify(['Cultivo HeLa · 48 h']), `lista ${JSON.stringify(names)}`);
      assert(await page.getByText('Viabilidad a 24 h').isVisible(), 'falta la descripción');
      assert(await page.getByRole('button', { name: PROFILE.name }).isVisible(), 'no quedó la sesión');
    });

    await check('nothing was printed as a page error', async () => {
      assert(errors.length === 0, errors.join(' | '));
    });
  } finally {
    await context.close();
    server.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  }
  finish();
}

main().catch((err) => {
  console.error(err);
  fail('the run', err);
  finish();
});
