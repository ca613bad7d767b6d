// The test pages of e2e/pages/ for the benchmarks: built once for the current
// sources by the shared page build (e2e/testPages.mjs) and served on
// 127.0.0.1, where `canvas.html` and `results.html` sit at the root.
import { buildTestPages, serveDir } from '../testPages.mjs';

let built = null;

/** Builds the pages (or reuses the build of the same sources) and answers their folder. */
export async function buildPages() {
  built = await buildTestPages();
  return built;
}

/** Serves the built pages on a free loopback port. */
export async function servePages() {
  return serveDir(built ?? (await buildPages()));
}
