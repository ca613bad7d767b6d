#!/usr/bin/env node
// Holds the interface's folders to their floors. Every ui/ folder stands on
// a floor, and a file imports only from its own folder or from a folder on a
// lower floor (a folder may take from another on its floor, as long as no
// loop forms). Fails, naming file, line and import, on:
// - an import that runs up a floor or to a folder without a floor;
// - a file in a folder that has no floor (or at the top of ui/);
// - a loop of imports between files, which the floors alone cannot rule out
//   among the files of one folder or of two folders on one floor.
// Static imports and re-exports, side-effect imports, import() and
// vi.mock() all count, tests included. Called by scripts/check-boundaries.sh.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

/** Bottom to top; a folder may import only from its floor or below. */
export const FLOORS = [
  ['shell'], // the bridge, services, the kit, formats
  ['providers'], // the AI providers' client, catalogue and errors
  ['project'], // the document model, the store and what the store runs
  ['images', 'assets'], // pictures, the canvas, style sheets
  ['account', 'detection'], // sign-in and settings cards; the detection engine
  ['prompt', 'review'], // prompt design and literature; review and annotation
  ['results'], // metrics shown, statistics, exports
  ['app'], // the frame and every screen that composes other folders
];

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ui = join(root, 'ui');
const floorOf = new Map(FLOORS.flatMap((folders, floor) => folders.map((f) => [f, floor])));

const SPECIFIER = /(?:\bfrom|\bimport|\bimport\(|\bvi\.(?:mock|doMock)\()\s*['"]([^'"]+)['"]/g;
const RESOLVE = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx)$/.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out.sort();
}

/** The ui/ folder of a path, "(ui)" for a file at its top, null outside ui/. */
function folderOf(path) {
  const rel = relative(ui, path);
  if (rel.startsWith('..')) return null;
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : '(ui)';
}

function resolveFile(path) {
  for (const end of RESOLVE) {
    const candidate = path + end;
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  }
  return null;
}

const show = (path) => relative(root, path);
const problems = { upward: [], floorless: [], loops: [] };

/** file → its imports of other ui/ files: { to, line, spec } */
const edges = new Map();
for (const file of sourceFiles(ui)) {
  const from = folderOf(file);
  if (!floorOf.has(from)) problems.floorless.push(`${show(file)}: the folder ${from} stands on no floor`);
  const list = [];
  readFileSync(file, 'utf8')
    .split('\n')
    .forEach((text, i) => {
      for (const match of text.matchAll(SPECIFIER)) {
        const spec = match[1];
        if (!spec.startsWith('.')) continue;
        const target = resolve(dirname(file), spec);
        const to = folderOf(target);
        if (to === null) continue;
        const at = `${show(file)}:${i + 1}: ${spec}`;
        if (to !== from && floorOf.has(from)) {
          if (!floorOf.has(to)) problems.upward.push(`${at} (${to} stands on no floor)`);
          else if (floorOf.get(to) > floorOf.get(from)) problems.upward.push(`${at} (${from} on floor ${floorOf.get(from)} takes from ${to} on floor ${floorOf.get(to)})`);
        }
        const resolved = resolveFile(target);
        if (resolved && /\.(ts|tsx)$/.test(resolved)) list.push({ to: resolved, line: i + 1, spec });
      }
    });
  edges.set(file, list);
}

// Loops: the strongly connected parts of the file graph (Tarjan), each shown
// as one round of imports through it.
let counter = 0;
const index = new Map();
const low = new Map();
const stack = [];
const onStack = new Set();
const parts = [];
function connect(v) {
  index.set(v, counter);
  low.set(v, counter);
  counter += 1;
  stack.push(v);
  onStack.add(v);
  for (const { to } of edges.get(v) ?? []) {
    if (!index.has(to)) {
      connect(to);
      low.set(v, Math.min(low.get(v), low.get(to)));
    } else if (onStack.has(to)) low.set(v, Math.min(low.get(v), index.get(to)));
  }
  if (low.get(v) !== index.get(v)) return;
  const part = [];
  let w;
  do {
    w = stack.pop();
    onStack.delete(w);
    part.push(w);
  } while (w !== v);
  if (part.length > 1 || (edges.get(v) ?? []).some((e) => e.to === v)) parts.push(part);
}
for (const file of edges.keys()) if (!index.has(file)) connect(file);

/** The imports of one way round inside `part`, from its first file back to it. */
function roundOf(part) {
  const inside = new Set(part);
  const start = part[0];
  const came = new Map([[start, null]]);
  const queue = [start];
  while (queue.length > 0) {
    const v = queue.shift();
    for (const e of edges.get(v) ?? []) {
      if (!inside.has(e.to)) continue;
      if (e.to === start) {
        const round = [{ from: v, ...e }];
        for (let at = came.get(v); at !== null; at = came.get(at.from)) round.unshift(at);
        return round;
      }
      if (!came.has(e.to)) {
        came.set(e.to, { from: v, ...e });
        queue.push(e.to);
      }
    }
  }
  return [];
}
for (const part of parts) {
  problems.loops.push(roundOf(part.sort()).map((e) => `  ${show(e.from)}:${e.line}: ${e.spec}`).join('\n'));
}

let failed = false;
const report = (title, lines) => {
  if (lines.length === 0) return;
  failed = true;
  console.log(title);
  for (const line of lines) console.log(line);
};
report('Files in ui/ outside any floor:', problems.floorless);
report('Imports that run up a floor (move the shared piece down to its users\u2019 floor, or the screen that composes up to ui/app/):', problems.upward);
report('Import loops (each shown as one way round):', problems.loops);
if (!failed) console.log(`Floors of ui/: ok (${FLOORS.map((f) => f.join('+')).join(' < ')})`);
process.exit(failed ? 1 : 0);
