// Build step of the interface (a Vite plugin): index.html carries the first
// screen whole, so the window paints it without waiting for any script or
// second request. The sign-in screen's markup is rendered from the real
// components (ui/app/firstScreen.tsx) in a document made for the purpose;
// the style sheet of the entry is inlined, with the Latin faces of its font
// written into it as data; a script in the head sets the theme before the
// first paint; the picture is asked for with the page.
import react from '@vitejs/plugin-react';
import { JSDOM } from 'jsdom';
import { createServer, type HtmlTagDescriptor, type Plugin, type ResolvedConfig, type Rollup } from 'vite';

// The first screen's font files (the Latin subset of its four weights) and picture.
const FIRST_SCREEN_FONT_FILE = /^assets\/ibm-plex-sans-latin-(400|500|600|700)-normal-[\w-]+\.woff2$/;
const FIRST_SCREEN_PICTURE = /^assets\/signin-neurons-[\w-]+\.jpg$/;
const STYLE_LINK = /<link rel="stylesheet"[^>]*href="\/(assets\/index-[\w-]+\.css)"[^>]*>/;
const EMPTY_ROOT = '<div id="root"></div>';

interface FirstScreenModule {
  renderFirstScreen(): string;
  firstPaintScript(pictureUrl: string): string;
}

function assetText(asset: Rollup.OutputAsset): string {
  return typeof asset.source === 'string' ? asset.source : new TextDecoder().decode(asset.source);
}

/**
 * Renders the first screen in a document of the desktop shell (the markup is
 * served by it alone), with nothing in storage: nobody signed in, every
 * setting at its default.
 */
async function renderInShellDocument(config: ResolvedConfig, pictureUrl: string): Promise<{ markup: string; script: string }> {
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
    return { markup: module.renderFirstScreen(), script: module.firstPaintScript(pictureUrl) };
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

/** The entry's style sheet with the first screen's fonts as data. */
function inlineStyle(css: string, bundle: Rollup.OutputBundle): string {
  let out = css;
  for (const file of Object.values(bundle)) {
    if (file.type !== 'asset' || !FIRST_SCREEN_FONT_FILE.test(file.fileName)) continue;
    const data = Buffer.from(file.source).toString('base64');
    out = out.split(`/${file.fileName}`).join(`data:font/woff2;base64,${data}`);
  }
  return out.replace(/<\/style/gi, '<\\/style');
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
        const { markup, script } = await renderInShellDocument(resolved, `/${picture}`);
        let out = html.replace(link[0], () => `<style>${inlineStyle(assetText(sheet), bundle)}</style>`);
        out = out.replace(EMPTY_ROOT, () => `<div id="root">${builtUrls(markup, bundle)}</div>`);
        const tags: HtmlTagDescriptor[] = [
          { tag: 'link', attrs: { rel: 'preload', as: 'image', href: `/${picture}` }, injectTo: 'head' },
          { tag: 'script', children: script, injectTo: 'head' },
        ];
        return { html: out, tags };
      },
    },
  };
}
