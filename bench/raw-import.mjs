// Benchmark: import of a synthetic 24-megapixel DNG in the real window
// (WebKitGTK, the release build driven through WebKitWebDriver): the page
// calls `import_image` with the file's path, as for a file picked in the open
// dialog, timed from the call to the answer (the PNG stored in the project).
// Against `decode_raw` alone (quorvel-invoke with the file as body, the
// development and its PNG without storing) and LibRaw's dcraw_emu -T. The
// sides run interleaved, the order turning each round, all in this run;
// prints the medians and the ratios (targets: import ≤ 1.5 × decode_raw,
// decode_raw ≤ 1.2 × dcraw_emu -T).
// Needs libraw-bin (dcraw_emu), python3, build/bin/quorvel and quorvel-invoke.
// Run: dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" node bench/raw-import.mjs [rounds]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { createProfileAndProject, makeSandbox, requireBinary, startDriver, waitFor } from '../e2e/desktop/driver.mjs';
import { root } from '../e2e/harness.mjs';
import { loadavg } from './engines.mjs';
import { importInWindow, interleave, median, printSides } from './windowImport.mjs';

const RUNS = Math.max(1, Number(process.argv[2] ?? 7));
const WIDTH = 6000;
const HEIGHT = 4000;
const invoke = path.join(root, 'build/bin/quorvel-invoke');

function timed(fn) {
  const t0 = performance.now();
  fn();
  return performance.now() - t0;
}

async function timeImport(session, projectsDir, projectId, dng, image) {
  const { ms, info } = await importInWindow(session, { projectsDir, projectId, image, file: dng, name: 'banco.dng' });
  if (info.format !== 'raw' || info.width * info.height !== WIDTH * HEIGHT) throw new Error(`import_image answered ${JSON.stringify(info)}`);
  return ms;
}

async function main() {
  requireBinary();
  if (!fs.existsSync(invoke)) throw new Error(`falta ${invoke}: compilá primero`);
  const sandbox = makeSandbox();
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  const session = await startDriver(sandbox);
  try {
    const dng = path.join(sandbox.dir, 'foto.dng');
    execFileSync('python3', [path.join(root, 'bench/make_dng.py'), dng, String(WIDTH), String(HEIGHT)]);
    const png = path.join(sandbox.dir, 'foto.png');
    console.log(`file: ${WIDTH} × ${HEIGHT} DNG, ${(fs.statSync(dng).size / 1048576).toFixed(1)} MiB; ${RUNS} rounds; load ${loadavg()}`);
    await createProfileAndProject(session, { name: 'Banco RAW', description: '' });
    const projectId = await waitFor(
      () => fs.readdirSync(projectsDir).find((id) => fs.existsSync(path.join(projectsDir, id, 'project.json'))),
      5000,
      'project.json',
    );
    const sides = [
      { name: 'dcraw_emu -T', run: async () => timed(() => execFileSync('dcraw_emu', ['-T', dng])) },
      {
        name: 'decode_raw (quorvel-invoke)',
        run: async () =>
          timed(() => execFileSync('sh', ['-c', `"${invoke}" decode_raw --body "${dng}" --header x-name=foto.dng > "${png}"`])),
      },
      { name: 'import_image in the window', run: (round) => timeImport(session, projectsDir, projectId, dng, `img_raw${round}`) },
    ];
    await interleave(sides, RUNS);
    printSides(sides, 30);
    const [dcraw, decode, imp] = sides.map((s) => median(s.times));
    const report = (label, ratio, target) => console.log(`${label}: ${ratio.toFixed(2)}× (target ≤ ${target}×: ${ratio <= target ? 'met' : 'missed'})`);
    report('decode_raw / dcraw_emu -T', decode / dcraw, 1.2);
    report('import in the window / decode_raw', imp / decode, 1.5);
  } finally {
    await session.close();
    fs.rmSync(sandbox.dir, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
