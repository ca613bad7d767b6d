// Build step of the interface (a Vite plugin): index.html carries the first
// screen whole, so the window paints it without waiting for any script or
// second request. The sign-in screen's markup is rendered from the real
// components (ui/app/firstScreen.tsx) in a document made for the purpose,
// with templates of its other forms (for where accounts live) beside it;
// the style sheet of the entry is inlined, less the Latin faces of its font,
// which the script in the head makes from their bytes before the first
// layout (and which sets the theme before the first paint); the picture is
// asked for with the page; the entry script is fetched with it, and the
// head's script starts it once the first screen is painted.
import react from '@vitejs/plugin-react';
import { JSDOM } from 'jsdom';
import { createServer, type HtmlTagDescriptor, type Plugin, type ResolvedConfig, type Rollup } from 'vite';
import type { FirstPaintBuild, FirstPaintFace } from '../ui/app/firstPaint';
import type { FirstScreens } from '../ui/app/firstScreen';

// The first screen's font files (the Latin subset of its four weights) and picture.
const FIRST_SCREEN_FONT_FILE = /^assets\/ibm-plex-sans-latin-(400|500|600|700)-normal-[\w-]+\.woff2$/;
const FIRST_SCREEN_PICTURE = /^assets\/signin-neurons-[\w-]+\.jpg$/;
const STYLE_LINK = /<link rel="stylesheet"[^>]*href="\/(assets\/index-[\w-]+\.css)"[^>]*>/;
const ENTRY_SCRIPT = /<script type="module"[^>]*src="(\/assets\/index-[\w-]+\.js)"[^>]*><\/script>/;
const EMPTY_ROOT = '<div id="root"></div>';

interface FirstScreenModule {
  renderFirstScreens(): FirstScreens;
  firstPaintScript(pictureUrl: string, built: FirstPaintBuild): string;
}

function assetText(asset: Rollup.OutputAsset): string {
  return typeof asset.source === 'string' ? asset.source : new TextDecoder().decode(asset.source);
}

/**
 * Renders the first screen in a document of the desktop shell (the markup is
 * served by it alone), with nothing in storage: nobody signed in, every
 * setting at its default; and its other forms, each with the account server
 * it is for stored.
 */
async function renderInShellDocument(
  config: ResolvedConfig,
  pictureUrl: string,
  built: FirstPaintBuild,
): Promise<{ screens: FirstScreens; script: string }> {
  const dom = new JSDOM('<!doctype html><html><head></head><body></body></html>', { url: 'http://localhost/' });
  const win = dom.window;
  win.__QUORVEL_INTERNALS__ = { platform: 'linux', ipc: 'quorvel://localhost/ipc/', emit() {} };
  const names = ['window', 'document', 'navigator', 'localStorage', 'matchMedia', 'location'] as const;
  const saved = names.map((name) => Object.getOwnPropertyDescriptor(globalThis, name));
  for (const name of names) {
    Object.defineProperty(globalThis, name, { value: name === 'window' ? win : win[name], configurable: true, writable: true });
  }
  const server = await createServer({
    configFile: false,
    // The build's own folder, mode and environment: the same build-time settings (the Google client, say).
    root: config.root,
    mode: config.mode,
    envDir: config.envDir,
    logLevel: 'error',
    plugins: [react()],
    server: { middlewareMode: true, hmr: false, ws: false },
    appType: 'custom',
  });
  try {
    const module = (await server.ssrLoadModule('/app/firstScreen.tsx')) as FirstScreenModule;
    const screens = module.renderFirstScreens();
    return { screens, script: module.firstPaintScript(pictureUrl, { ...built, screens: screens.screens }) };
  } finally {
    await server.close();
    names.forEach((name, i) => {
      const descriptor = saved[i];
      if (descriptor) Object.defineProperty(globalThis, name, descriptor);
      else Reflect.deleteProperty(globalThis, name);
    });
    dom.window.close();
  }
}

/** The markup with the source files' URLs replaced by the built files' (the picture's hashed name). */
function builtUrls(markup: string, bundle: Rollup.OutputBundle): string {
  // React hoists a preload of the picture ahead of the markup; the head has its own.
  let out = markup.replace(/^(<link [^>]*>)+/, '');
  for (const file of Object.values(bundle)) {
    if (file.type !== 'asset') continue;
    for (const original of file.originalFileNames) {
      const source = '/' + original.replace(/^ui\//, '');
      out = out.split(`"${source}"`).join(`"/${file.fileName}"`);
    }
  }
  return out;
}

/**
 * The entry's style sheet without the rules of the first screen's font faces,
 * and those faces with their files' bytes. Every face must be there.
 */
function takeFirstScreenFaces(css: string, bundle: Rollup.OutputBundle): { css: string; faces: FirstPaintFace[] } {
  const files = new Map<string, Rollup.OutputAsset>();
  for (const file of Object.values(bundle)) {
    if (file.type === 'asset' && FIRST_SCREEN_FONT_FILE.test(file.fileName)) files.set(`/${file.fileName}`, file);
  }
  const faces: FirstPaintFace[] = [];
  const rest = css.replace(/@font-face\s*\{[^}]*\}/g, (rule) => {
    const url = /url\(\s*["']?(\/assets\/[^"')]+\.woff2)/.exec(rule)?.[1];
    const file = url === undefined ? undefined : files.get(url);
    if (url === undefined || !file) return rule;
    const descriptor = (name: string) => new RegExp(`${name}\\s*:\\s*([^;}]+)`).exec(rule)?.[1].trim();
    const family = descriptor('font-family')?.replace(/^["']|["']$/g, '');
    const weight = descriptor('font-weight');
    const unicodeRange = descriptor('unicode-range');
    if (!family || !weight || !unicodeRange) throw new Error(`first-screen-html: regla de tipo de letra incompleta (${file.fileName})`);
    faces.push({ family, weight, unicodeRange, data: Buffer.from(file.source).toString('base64') });
    files.delete(url);
    return '';
  });
  if (files.size > 0) throw new Error(`first-screen-html: la hoja de estilo no usa ${[...files.keys()].join(', ')}`);
  return { css: rest.replace(/<\/style/gi, '<\\/style'), faces };
}

export function firstScreenHtml(): Plugin {
  let resolved: ResolvedConfig | undefined;
  return {
    name: 'first-screen-html',
    apply: 'build',
    configResolved(config) {
      resolved = config;
    },
    transformIndexHtml: {
      order: 'post',
      async handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle || !resolved) return html;
        const link = STYLE_LINK.exec(html);
        const sheet = link ? bundle[link[1]] : undefined;
        if (!link || sheet?.type !== 'asset') throw new Error('first-screen-html: falta la hoja de estilo de la entrada');
        if (!html.includes(EMPTY_ROOT)) throw new Error('first-screen-html: falta el elemento raíz vacío');
        const picture = Object.keys(bundle).find((f) => FIRST_SCREEN_PICTURE.test(f));
        if (!picture) throw new Error('first-screen-html: falta la foto de la pantalla de ingreso');
        const entry = ENTRY_SCRIPT.exec(html);
        if (!entry) throw new Error('first-screen-html: falta el script de entrada');
        const { css, faces } = takeFirstScreenFaces(assetText(sheet), bundle);
        const { screens, script } = await renderInShellDocument(resolved, `/${picture}`, { faces, entry: entry[1] });
        // The head's script starts the entry once the first screen is painted; it is fetched meanwhile.
        let out = html.replace(entry[0], () => `<link rel="modulepreload" crossorigin href="${entry[1]}">`);
        out = out.replace(link[0], () => `<style>${css}</style>`);
        const templates = Object.entries(screens.templates)
          .map(([id, markup]) => `<template id="${id}">${builtUrls(markup, bundle)}</template>`)
          .join('');
        out = out.replace(EMPTY_ROOT, () => `<div id="root">${builtUrls(screens.markup, bundle)}</div>${templates}`);
        const tags: HtmlTagDescriptor[] = [
          { tag: 'link', attrs: { rel: 'preload', as: 'image', href: `/${picture}` }, injectTo: 'head' },
          { tag: 'script', children: script, injectTo: 'head' },
        ];
        return { html: out, tags };
      },
    },
  };
}
