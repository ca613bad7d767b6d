// Test helpers: write export files to a scratch folder and open them with
// the tools that read these formats elsewhere (GDAL's ogrinfo, ImageJ's ROI
// decoder, a COCO schema and mask check in Python).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const IMAGEJ_JAR = '/usr/share/java/ij.jar';
// Debian's own Python, where python3-jsonschema and python3-pil live.
const PYTHON = fs.existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3';

/** A fresh scratch folder, removed by the returned function. */
export function scratchDir(): { dir: string; remove: () => void } {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-export-'));
  return { dir, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

function run(command: string, args: string[], env: NodeJS.ProcessEnv = {}): string {
  return execFileSync(command, args, { encoding: 'utf8', env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'], timeout: 30_000 });
}

export interface OgrFeature {
  fields: Record<string, string>;
  wkt: string;
}

/** The features of a GeoJSON file as GDAL reads them, nested properties flattened; unclosed rings refused. */
export function ogrFeatures(file: string): OgrFeature[] {
  const out = run('ogrinfo', ['-ro', '-al', '-q', '--config', 'OGR_GEOMETRY_ACCEPT_UNCLOSED_RING', 'NO', '-oo', 'FLATTEN_NESTED_ATTRIBUTES=YES', file]);
  const features: OgrFeature[] = [];
  for (const block of out.split(/^OGRFeature\([^)]*\):\d+$/m).slice(1)) {
    const fields: Record<string, string> = {};
    let wkt = '';
    for (const line of block.split('\n')) {
      const field = /^\s+(\S+) \([^)]*\) = (.*)$/.exec(line);
      if (field) fields[field[1]] = field[2];
      else if (/^\s+POLYGON/.test(line)) wkt = line.trim();
    }
    features.push({ fields, wkt });
  }
  return features;
}

/** Per feature: whether GDAL's SQLite dialect finds the polygon valid and its outer ring closed, and the ring's point count. */
export function ogrRingChecks(file: string): { valid: number; closed: number; points: number }[] {
  const layer = path.basename(file, path.extname(file));
  const sql = `SELECT ST_IsValid(geometry) AS valid, ST_IsClosed(ST_ExteriorRing(geometry)) AS closed, ST_NumPoints(ST_ExteriorRing(geometry)) AS points FROM "${layer}"`;
  const out = run('ogrinfo', ['-ro', '-q', '-dialect', 'SQLite', '-sql', sql, file]);
  return out
    .split(/^OGRFeature\([^)]*\):\d+$/m)
    .slice(1)
    .map((block) => {
      const value = (name: string) => Number(new RegExp(`${name} \\(Integer\\) = (\\d+)`).exec(block)?.[1]);
      return { valid: value('valid'), closed: value('closed'), points: value('points') };
    });
}

export interface ImageJRoi {
  name: string;
  type: string;
  x: number;
  y: number;
  width: number;
  height: number;
  /** ARGB as eight hex digits. */
  stroke: string;
  strokeWidth: number;
}

/** Every ROI of the given .roi files or ROI-set ZIPs, as ImageJ's RoiDecoder opens them. */
export function imageJRois(...files: string[]): ImageJRoi[] {
  const out = run('java', ['-Djava.awt.headless=true', '-cp', IMAGEJ_JAR, path.join(here, 'RoiProbe.java'), ...files]);
  return out
    .trim()
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => {
      const [name, type, x, y, width, height, stroke, strokeWidth] = line.split('\t');
      if (type === 'NULL') throw new Error(`ImageJ could not decode ${name}`);
      return { name, type, x: +x, y: +y, width: +width, height: +height, stroke, strokeWidth: +strokeWidth };
    });
}

export interface CocoMask {
  id: number;
  pixels: number;
  /** [left, top, right, bottom) of the mask, or null when empty. */
  bounds: [number, number, number, number] | null;
}

/** Validates a COCO file against the format's schema and rasterises each annotation's polygon. */
export function cocoMasks(file: string): CocoMask[] {
  const out = run(PYTHON, [path.join(here, 'coco_check.py'), file]);
  return out
    .trim()
    .split('\n')
    .filter((line) => line !== '')
    .map((line) => JSON.parse(line) as CocoMask);
}
