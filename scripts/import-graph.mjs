#!/usr/bin/env node
// Prints how the interface's folders lean on each other: for each pair of
// ui/ folders, how many imports run each way, counted from the code itself
// (static imports and re-exports, side-effect imports, dynamic import() and
// vi.mock() of a module). Pairs that import each other both ways are marked,
// and the totals say how many imports leave ui/shell/ for another folder.
//
//   node scripts/import-graph.mjs            every file, tests included
//   node scripts/import-graph.mjs --no-tests the program's own files only
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ui = join(root, 'ui');
const withTests = !process.argv.includes('--no-tests');

const SPECIFIER = [
  /\b(?:import|export)\s[^'";]*?\bfrom\s*['"]([^'"]+)['"]/g,
  /\bimport\s*['"]([^'"]+)['"]/g,
  /\bimport\(\s*['"]([^'"]+)['"]\s*\)/g,
  /\bvi\.(?:mock|doMock)\(\s*['"]([^'"]+)['"]/g,
];

function sourceFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) out.push(...sourceFiles(path));
    else if (/\.(ts|tsx|mts|mjs)$/.test(name) && !name.endsWith('.d.ts')) out.push(path);
  }
  return out;
}

/** The ui/ folder a path belongs to; files at the top of ui/ are "(ui)". */
function folderOf(path) {
  const rel = relative(ui, path);
  if (rel.startsWith('..')) return null;
  const parts = rel.split(sep);
  return parts.length > 1 ? parts[0] : '(ui)';
}

const isTest = (path) => /\.test\.(ts|tsx)$/.test(path);

const counts = new Map(); // "from\u0000to" → number
for (const file of sourceFiles(ui)) {
  if (!withTests && isTest(file)) continue;
  const from = folderOf(file);
  const text = readFileSync(file, 'utf8');
  const seen = new Set();
  for (const pattern of SPECIFIER) {
    for (const match of text.matchAll(pattern)) {
      const spec = match[1];
      if (!spec.startsWith('.')) continue;
      const target = resolve(dirname(file), spec);
      const key = `${match.index}:${spec}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const to = folderOf(target);
      if (!to || to === from) continue;
      const pair = `${from}\u0000${to}`;
      counts.set(pair, (counts.get(pair) ?? 0) + 1);
    }
  }
}

const pairs = new Map(); // "a\u0000b" with a < b → [a→b, b→a]
for (const [key, n] of counts) {
  const [from, to] = key.split('\u0000');
  const [a, b] = from < to ? [from, to] : [to, from];
  const entry = pairs.get(`${a}\u0000${b}`) ?? [0, 0];
  entry[from === a ? 0 : 1] += n;
  pairs.set(`${a}\u0000${b}`, entry);
}

const rows = [...pairs].sort(([x], [y]) => x.localeCompare(y));
const width = Math.max(...rows.map(([k]) => k.replace('\u0000', '').length), 10) + 6;
console.log(`Imports between ui/ folders (${withTests ? 'tests included' : 'without tests'})`);
console.log(`${'A ↔ B'.padEnd(width)}  A→B  B→A`);
let both = 0;
for (const [key, [ab, ba]] of rows) {
  const [a, b] = key.split('\u0000');
  const mark = ab > 0 && ba > 0 ? '  both ways' : '';
  if (mark) both += 1;
  console.log(`${`${a} ↔ ${b}`.padEnd(width)}  ${String(ab).padStart(3)}  ${String(ba).padStart(3)}${mark}`);
}
let fromShell = 0;
for (const [key, n] of counts) if (key.startsWith('shell\u0000')) fromShell += n;
console.log(`pairs importing both ways: ${both}`);
console.log(`imports from ui/shell/ into other ui/ folders: ${fromShell}`);
