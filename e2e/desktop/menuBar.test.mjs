// The in-window menu bar in the real desktop window, driven by the keyboard
// alone: F10 opens it above the sign-in screen, a new project is made through
// Archivo › Nuevo proyecto…, every menu is reached with the arrow keys and
// its items read, tabs, theme, the shortcut list and About are chosen with
// Enter, and mod+, goes to the settings. Screenshots of every open menu, the
// shortcut list and About in both themes go to e2e/.artifacts/.
// Run under: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node e2e/desktop/menuBar.test.mjs
// (QUORVEL_E2E_TEST_BINARY picks another build than build/bin/quorvel.)
import fs from 'node:fs';
import path from 'node:path';
import { artifacts, assert, createRunner, root } from '../harness.mjs';
import { makeSandbox, SCRIPT_HELPERS, startDriver, waitFor } from './driver.mjs';
import { useBinary } from './testBuild.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let current = null;
const { check, fail, finish } = createRunner({
  describeFailure: () => (current ? page(current, `return JSON.stringify(menuState());`) : Promise.resolve('')),
});

const HELPERS = `${SCRIPT_HELPERS}
  const menuState = () => {
    const pop = document.querySelector('.menubar-pop');
    if (!pop) return null;
    const items = Array.from(pop.children).map((el) => {
      if (el.classList.contains('menubar-sep')) return '---';
      if (el.classList.contains('menubar-section')) return '# ' + el.textContent;
      const label = el.querySelector('.ellipsis').textContent;
      const checked = el.getAttribute('aria-checked');
      return label + (checked === 'true' ? ' {on}' : checked === 'false' ? ' {off}' : '') + (el.disabled ? ' -' : '');
    });
    const active = pop.querySelector('.menubar-item.active .ellipsis');
    return { name: pop.getAttribute('aria-label'), items, active: active ? active.textContent : null };
  };
  const dialogTitle = () => document.querySelector('[role="dialog"][aria-modal="true"] h2')?.textContent ?? null;
`;

function page(session, body) {
  return session.execute(`${HELPERS}\n${body}`);
}

// W3C key values.
const KEY = {
  F10: '\uE03A',
  Left: '\uE012',
  Up: '\uE013',
  Right: '\uE014',
  Down: '\uE015',
  Enter: '\uE007',
  Escape: '\uE00C',
  Control: '\uE009',
};

/** Presses each key in turn (a key written as [modifier, key] is a chord). */
async function press(session, ...keys) {
  const actions = keys.flatMap((k) =>
    Array.isArray(k)
      ? [{ type: 'keyDown', value: k[0] }, { type: 'keyDown', value: k[1] }, { type: 'keyUp', value: k[1] }, { type: 'keyUp', value: k[0] }]
      : [{ type: 'keyDown', value: k }, { type: 'keyUp', value: k }],
  );
  await session.actions([{ type: 'key', id: 'teclado', actions }]);
  await sleep(120);
}

const MENUS = ['Quorvel', 'Archivo', 'Editar', 'Ver', 'Ir', 'Imagen', 'Análisis', 'Ayuda'];

async function main() {
  const binary = process.env.QUORVEL_E2E_TEST_BINARY ? path.resolve(process.env.QUORVEL_E2E_TEST_BINARY) : path.join(root, 'build/bin/quorvel');
  if (!fs.existsSync(binary)) {
    console.error(`${binary} is missing: run \`bash scripts/build.sh\` first`);
    console.log('0 passed, 1 failed');
    process.exit(1);
  }
  fs.mkdirSync(artifacts, { recursive: true });
  const sandbox = makeSandbox();
  useBinary(sandbox, binary);
  const session = await startDriver(sandbox);
  current = session;
  const menu = () => page(session, 'return menuState();');
  const shot = (name) => session.screenshot(path.join(artifacts, `desktop-menubar-${name}.png`));
  try {
    await check('F10 opens the bar above the sign-in screen, with the signed-in items disabled', async () => {
      await waitFor(() => page(session, `return !!byText('button', 'Crear perfil') && started();`), 20000, 'la pantalla de inicio');
      assert(await page(session, `return !!document.querySelector('.menubar') && document.querySelector('.menubar').compareDocumentPosition(document.querySelector('.app-screen')) === 4;`), 'la barra no está arriba');
      await press(session, KEY.F10);
      const state = await menu();
      assert(state?.name === 'Quorvel' && state.active === null, JSON.stringify(state));
      assert(JSON.stringify(state.items) === JSON.stringify(['Acerca de Quorvel', '---', 'Configuración… -', '---', 'Cerrar sesión -']), JSON.stringify(state.items));
      await press(session, KEY.Escape);
      assert((await menu()) === null, 'Escape no cerró el menú');
    });

    await check('a local profile signs in', async () => {
      await page(session, `click('button', 'Crear perfil'); return true;`);
      await waitFor(() => page(session, `return !!document.getElementById('signin-password2');`), 5000, 'el formulario de perfil');
      await page(
        session,
        `fill('signin-name', 'Ana Pérez'); fill('signin-email', 'ana@lab.example');
         fill('signin-password', 'clave-segura-1'); fill('signin-password2', 'clave-segura-1'); return true;`,
      );
      await page(session, `click('button', 'Crear perfil'); return true;`);
      await waitFor(() => page(session, `return document.querySelector('h1')?.textContent === 'Proyectos';`), 15000, 'la lista de proyectos');
    });

    await check('Archivo › Nuevo proyecto… chosen from the keyboard opens the new-project dialog', async () => {
      await press(session, KEY.F10, KEY.Right, KEY.Down);
      const state = await menu();
      assert(state?.name === 'Archivo' && state.active === 'Nuevo proyecto…', JSON.stringify(state));
      await press(session, KEY.Enter);
      await waitFor(() => page(session, `return !!document.getElementById('project-name');`), 5000, 'el diálogo de proyecto');
      assert((await menu()) === null, 'el menú sigue abierto');
      await page(session, `fill('project-name', 'Recuento de HeLa'); return true;`);
      await waitFor(() => page(session, `try { click('button', 'Crear proyecto'); return true; } catch { return false; }`), 5000, 'Crear proyecto');
      await waitFor(() => page(session, `return !!document.querySelector('.workspace');`), 10000, 'el proyecto abierto');
    });

    const seen = {};
    await check('every menu is reached with the arrow keys, wrapping, each with its items', async () => {
      await press(session, KEY.F10);
      for (const name of [...MENUS, MENUS[0]]) {
        const state = await menu();
        assert(state?.name === name && state.active === null, `esperaba ${name}: ${JSON.stringify(state)}`);
        seen[name] = state.items;
        await press(session, KEY.Right);
      }
      await press(session, KEY.Left, KEY.Left);
      assert((await menu())?.name === 'Ayuda', 'la flecha izquierda no volvió a Ayuda');
      await press(session, KEY.F10);
      assert((await menu()) === null, 'F10 no cerró la barra');
      assert(seen.Archivo.includes('Guardar') && seen.Archivo.includes('Volver a Proyectos'), JSON.stringify(seen.Archivo));
      assert(seen.Editar.every((i) => i === '---' || i.endsWith(' -')), `Editar sin imagen: ${JSON.stringify(seen.Editar)}`);
      assert(JSON.stringify(seen.Ver.slice(-4)) === JSON.stringify(['# Tema', 'Oscuro {on}', 'Claro {off}', 'Según el sistema {off}']), JSON.stringify(seen.Ver));
      assert(seen.Ir.filter((i) => i.endsWith('{on}')).length === 1, JSON.stringify(seen.Ir));
      // The training tab offers its calibration button; no image is open.
      const image = ['Contador rápido {off} -', 'Ajustes de imagen -', 'Calibración…', '---', 'Cámara de Neubauer {off} -', 'Conteo de referencia {off} -'];
      assert(JSON.stringify(seen.Imagen) === JSON.stringify(image), JSON.stringify(seen.Imagen));
      assert(JSON.stringify(seen.Análisis) === JSON.stringify(['Nuevo análisis', 'Analizar lote… -', '---', 'Ver resultados -', 'Comparar análisis -']), JSON.stringify(seen.Análisis));
      assert(seen.Ayuda.includes('Buscar actualizaciones…') && seen.Ayuda.at(-1) === 'Acerca de Quorvel', JSON.stringify(seen.Ayuda));
    });

    await check('Down skips separators and disabled items; Up from none goes to the last enabled item', async () => {
      await press(session, KEY.F10, KEY.Right, KEY.Right, KEY.Right, KEY.Down);
      let state = await menu();
      assert(state.name === 'Ver' && state.active === 'Contraer barra lateral', JSON.stringify(state));
      await press(session, KEY.Escape, KEY.F10, KEY.Left, KEY.Left, KEY.Up);
      state = await menu();
      assert(state.name === 'Análisis' && state.active === 'Nuevo análisis', JSON.stringify(state));
      await press(session, KEY.Escape);
    });

    await check('Ir › Contexto chosen with Enter switches the tab', async () => {
      await press(session, KEY.F10, KEY.Right, KEY.Right, KEY.Right, KEY.Right);
      await press(session, KEY.Down, KEY.Down, KEY.Down, KEY.Down, KEY.Down, KEY.Down);
      assert((await menu())?.active === 'Contexto', JSON.stringify(await menu()));
      await press(session, KEY.Enter);
      await waitFor(() => page(session, `return document.querySelector('nav [aria-current="page"]')?.textContent.includes('Contexto');`), 5000, 'la pestaña Contexto');
    });

    const menuShots = async (theme) => {
      await press(session, KEY.F10);
      for (const name of MENUS) {
        await sleep(150);
        await shot(`${theme}-${name === 'Análisis' ? 'Analisis' : name}`);
        await press(session, KEY.Right);
      }
      await press(session, KEY.Escape);
    };

    const dialogs = async (theme) => {
      await press(session, KEY.F10, KEY.Left, KEY.Down);
      assert((await menu())?.active === 'Atajos de teclado', JSON.stringify(await menu()));
      await press(session, KEY.Enter);
      await waitFor(() => page(session, `return dialogTitle() === 'Atajos de teclado';`), 5000, 'la lista de atajos');
      await sleep(200);
      await shot(`${theme}-atajos`);
      await press(session, KEY.Escape);
      await waitFor(() => page(session, `return dialogTitle() === null;`), 5000, 'la lista cerrada');
      await press(session, KEY.F10, KEY.Left, KEY.Up);
      assert((await menu())?.active === 'Acerca de Quorvel', JSON.stringify(await menu()));
      await press(session, KEY.Enter);
      await waitFor(() => page(session, `return dialogTitle() === 'Acerca de Quorvel';`), 5000, 'Acerca de');
      const version = await waitFor(
        () => page(session, `const t = Array.from(document.querySelectorAll('[role="dialog"] div')).map((d) => d.textContent).find((t) => /^Versión \\d/.test(t)); return t || null;`),
        5000,
        'la versión',
      );
      assert(/^Versión \d+\.\d+\.\d+/.test(version), version);
      await sleep(200);
      await shot(`${theme}-acerca`);
      await press(session, KEY.Escape);
    };

    await check('the open menus, the shortcut list and About in the dark theme', async () => {
      await menuShots('dark');
      await dialogs('dark');
    });

    await check('Ver › Claro chosen from the keyboard turns the window light', async () => {
      await press(session, KEY.F10, KEY.Right, KEY.Right, KEY.Right, KEY.Up, KEY.Up);
      assert((await menu())?.active === 'Claro', JSON.stringify(await menu()));
      await press(session, KEY.Enter);
      await waitFor(() => page(session, `return document.documentElement.getAttribute('data-theme') === 'light';`), 5000, 'el tema claro');
      await press(session, KEY.F10, KEY.Right, KEY.Right, KEY.Right);
      const state = await menu();
      assert(state.items.includes('Claro {on}') && state.items.includes('Oscuro {off}'), JSON.stringify(state.items));
      await press(session, KEY.Escape);
    });

    await check('the open menus, the shortcut list and About in the light theme', async () => {
      await menuShots('light');
      await dialogs('light');
    });

    await check('mod+, goes to the settings, where Configuración… is disabled', async () => {
      await press(session, [KEY.Control, ',']);
      await waitFor(() => page(session, `return document.querySelector('h1')?.textContent === 'Configuración';`), 5000, 'la configuración');
      await press(session, KEY.F10);
      const state = await menu();
      assert(state.items.includes('Configuración… -'), JSON.stringify(state.items));
      await press(session, KEY.Escape);
    });
  } finally {
    await session.close();
  }
  finish();
}

main().catch((err) => {
  console.error(err);
  fail('the run', err);
  finish();
});
