// What the import benchmarks of the real window share: calling
// `import_image` from the page as the import of a picked file does, and
// running sides round by round with the order turning.
import fs from 'node:fs';
import path from 'node:path';
import { loadavg } from './engines.mjs';

/**
 * A thread's name and the CPU it has used, in ms (user and system, in ticks
 * of 10 ms), from /proc; null once it is gone. The main thread by default.
 */
export function threadCpu(pid, tid = pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), ms: (Number(fields[11]) + Number(fields[12])) * 10 };
  } catch {
    return null;
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

/**
 * The page calls import_image for `file` (named `name`) into image `image` of
 * the project; answers the command's time in ms and its description, after
 * checking that the PNG was stored (and removing it, for the next round).
 */
export async function importInWindow(session, { projectsDir, projectId, image, file, name }) {
  const answer = await session.executeAsync(
    `const [root, project, image, file, name, done] = arguments;
     const enc = encodeURIComponent;
     const t0 = performance.now();
     fetch(window.__QUORVEL_INTERNALS__.ipc + 'import_image', {
       method: 'POST',
       headers: { 'content-type': 'application/octet-stream', 'x-root': enc(root), 'x-project': enc(project), 'x-image': enc(image), 'x-path': enc(file), 'x-name': enc(name) },
       body: new Uint8Array(0),
     })
       .then(async (r) => ({ ok: r.ok, body: await r.text(), ms: performance.now() - t0 }))
       .then(done, (err) => done({ ok: false, body: String(err), ms: 0 }));`,
    [projectsDir, projectId, image, file, name],
  );
  if (!answer.ok) throw new Error(`import_image: ${answer.body}`);
  const stored = path.join(projectsDir, projectId, 'images', `${image}.png`);
  if (!fs.existsSync(stored)) throw new Error(`falta ${stored}`);
  fs.rmSync(stored);
  return { ms: answer.ms, info: JSON.parse(answer.body) };
}

/**
 * One warm-up run of each side (caches and the thread pool), then `rounds`
 * rounds in which every side runs once, the order turning each round. Each
 * side is { name, run(round) → ms }; fills side.times.
 */
export async function interleave(sides, rounds) {
  for (const side of sides) {
    side.times = [];
    await side.run('calentamiento');
  }
  for (let i = 0; i < rounds; i++) {
    for (let k = 0; k < sides.length; k++) {
      const side = sides[(i + k) % sides.length];
      side.times.push(await side.run(i));
    }
    const first = sides[0].times[i];
    console.log(`round ${i + 1}: ${sides.map((s) => `${s.name} ${s.times[i].toFixed(0)} ms (${(s.times[i] / first).toFixed(2)}×)`).join(', ')}; load ${loadavg()}`);
  }
}

/** Prints each side's median and runs. */
export function printSides(sides, width = 34) {
  for (const side of sides) console.log(`${side.name.padEnd(width)} ${median(side.times).toFixed(0).padStart(6)} ms  (${side.times.map((x) => x.toFixed(0)).join(', ')})`);
}
