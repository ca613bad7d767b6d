// Set-up shared by the test pages of e2e/pages/: the theme read from the
// query string, the store standing in for a signed-in session over a sample
// project (with the detection engine plugged into its runner, as the entry
// script does), and a fluorescence-like sample picture painted in the page
// and stored through the browser storage, as an import would store it.
import '../../ui/detection/engineLoader';
import { setImageCacheRoot } from '../../ui/images/imageCache';
import { appStore, type AppState } from '../../ui/project/appStore';
import { newProject } from '../../ui/project/model';
import type { AnalysisImage, Project } from '../../ui/project/types';
import { storageService } from '../../ui/shell/services';

export type Theme = 'dark' | 'light';

/** The page's query string. */
export const query = new URLSearchParams(location.search);

/** Sets `theme` on the document; `paintBody` also gives the body the theme's background and text colours. */
export function applyTheme(theme: Theme, { paintBody = false } = {}): void {
  document.documentElement.setAttribute('data-theme', theme);
  if (paintBody) {
    document.body.style.background = 'var(--bg)';
    document.body.style.color = 'var(--text)';
  }
}

/** Applies the theme asked for in the query (`theme=light`, else dark) and answers it. */
export function themeFromQuery(options: { paintBody?: boolean } = {}): Theme {
  const theme = query.get('theme') === 'light' ? 'light' : 'dark';
  applyTheme(theme, options);
  return theme;
}

/** The user the pages act as. */
export const SAMPLE_USER = { email: 'ana@lab.example', name: 'Ana', method: 'password' } as const;

/** A new project named `name` on the usual provider and model, with `patch` over it. */
export function sampleProject(name: string, patch: Partial<Project> = {}): Project {
  return { ...newProject({ name, description: '', provider: 'gemini', model: 'gemini-3.8-flash' }), ...patch };
}

/** An analysis image `id` (named `<id>.png`) of `width` × `height` pixels in `status`, without detections unless `extra` brings them. */
export function sampleImage(id: string, status: AnalysisImage['status'], width: number, height: number, extra: Partial<AnalysisImage> = {}): AnalysisImage {
  return { id, name: `${id}.png`, width, height, status, detections: [], ...extra };
}

/** Puts `project` in the store as a ready, signed-in session whose saves go nowhere; `extra` sets more of the state. */
export function standInStore(project: Project, extra: Partial<AppState> = {}): void {
  appStore.setState({ ready: true, project, user: SAMPLE_USER, saveNow: async () => {}, ...extra });
}

/** A cell of a sample picture as (x, y, r, kind) in pixels: kind 0 live (green), 1 dead (red). */
export type SampleCell = [number, number, number, number];

/** Glowing cells on a dark field, as a fluorescence picture shows them, encoded as PNG. */
export async function paintFluorescence(width: number, height: number, cells: SampleCell[]): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d')!;
  ctx.fillStyle = '#05070a';
  ctx.fillRect(0, 0, width, height);
  ctx.globalCompositeOperation = 'lighter';
  for (const [x, y, r, kind] of cells) {
    const colour = kind === 0 ? '120,220,80' : '220,40,90';
    const g = ctx.createRadialGradient(x, y, r * 0.2, x, y, r * 1.15);
    g.addColorStop(0, `rgba(${colour},0.95)`);
    g.addColorStop(0.75, `rgba(${colour},0.7)`);
    g.addColorStop(1, `rgba(${colour},0)`);
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.ellipse(x, y, r * 1.1, r, 0.4, 0, Math.PI * 2);
    ctx.fill();
  }
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
  return new Uint8Array(await blob.arrayBuffer());
}

/** Stores `images` (id → PNG bytes) for `projectId` in the browser storage the image cache reads. */
export async function storeSampleImages(projectId: string, images: Record<string, Uint8Array>): Promise<void> {
  const root = appStore.getState().settings.projectsDir;
  setImageCacheRoot(root);
  for (const [id, bytes] of Object.entries(images)) await storageService.writeImage(root, projectId, id, bytes);
}

/** Makes `api` reachable from the test as `window[name]`. */
export function expose(name: string, api: object): void {
  Object.assign(window, { [name]: api });
}

/**
 * Resolves after the next frame has been painted: a task posted from a frame
 * callback runs once that frame's layout and paint are done. A message
 * channel posts it (WebKitGTK has no `scheduler.postTask`), and its task
 * runs before any timer the page set meanwhile, in both engines.
 */
export const afterPaint = (): Promise<void> =>
  new Promise<void>((resolve) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(null);
    }),
  );

/**
 * Asks for every frame and keeps the longest gap between two (the longest
 * main-thread task it saw, with the engine's own frame work), until stopped.
 */
export function frameGapProbe() {
  let last = performance.now();
  let longest = 0;
  let on = true;
  const tick = (t: number) => {
    longest = Math.max(longest, t - last);
    last = t;
    if (on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return {
    reset: () => {
      longest = 0;
      last = performance.now();
    },
    longest: () => Math.max(longest, performance.now() - last),
    stop: () => {
      on = false;
    },
  };
}
