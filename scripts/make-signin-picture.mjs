#!/usr/bin/env node
// Renders the sign-in picture: a synthetic fluorescence micrograph of cultured
// neurons (dendrite marker in green, axon marker in magenta, DAPI nuclei in blue).
//
// Deterministic: the same seed always gives the same pixels. No npm packages;
// the pixels are computed here, written as a binary PPM to a temporary folder and
// turned into a JPEG by ImageMagick.
//
//   node scripts/make-signin-picture.mjs [output.jpg]
//
// Default output: ui/assets/signin-neurons.jpg (committed; the build does not run this).

import { writeFileSync, mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const W = 1400;
const H = 781;
const SEED = 0x5eed2025;

const here = dirname(fileURLToPath(import.meta.url));

/** ImageMagick's `convert` as the PATH finds it, checked to be ImageMagick's. */
function imageMagick() {
  let version = '';
  try {
    version = execFileSync('convert', ['-version'], { encoding: 'utf8' });
  } catch {
    /* not there */
  }
  if (!/^Version: ImageMagick/m.test(version)) throw new Error('Falta ImageMagick («convert» en el PATH): instalá el paquete imagemagick.');
  return 'convert';
}
// Checked before the pixels are computed.
const CONVERT = imageMagick();
const outPath = resolve(process.argv[2] ?? join(here, '..', 'ui', 'assets', 'signin-neurons.jpg'));

// ---------------------------------------------------------------------------
// Random numbers and noise

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) | 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const rand = mulberry32(SEED);
const uni = (a, b) => a + (b - a) * rand();
const pick = (arr) => arr[Math.floor(rand() * arr.length)];
let spareGauss = null;
function gauss() {
  if (spareGauss !== null) {
    const v = spareGauss;
    spareGauss = null;
    return v;
  }
  let u = 0;
  while (u === 0) u = rand();
  const v = rand();
  const r = Math.sqrt(-2 * Math.log(u));
  spareGauss = r * Math.sin(2 * Math.PI * v);
  return r * Math.cos(2 * Math.PI * v);
}

function hash2(ix, iy, s) {
  let h = (Math.imul(ix, 374761393) + Math.imul(iy, 668265263) + Math.imul(s, 1442695041)) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

// Smooth value noise in [0, 1].
function vnoise(x, y, s) {
  const ix = Math.floor(x);
  const iy = Math.floor(y);
  const fx = x - ix;
  const fy = y - iy;
  const ux = fx * fx * (3 - 2 * fx);
  const uy = fy * fy * (3 - 2 * fy);
  const a = hash2(ix, iy, s);
  const b = hash2(ix + 1, iy, s);
  const c = hash2(ix, iy + 1, s);
  const d = hash2(ix + 1, iy + 1, s);
  return a + (b - a) * ux + (c - a) * uy + (a - b - c + d) * ux * uy;
}

function fbm(x, y, s, octaves) {
  let sum = 0;
  let amp = 0.5;
  let norm = 0;
  for (let o = 0; o < octaves; o++) {
    sum += amp * vnoise(x, y, s + o * 101);
    norm += amp;
    x *= 2.03;
    y *= 2.03;
    amp *= 0.5;
  }
  return sum / norm;
}

const clamp01 = (v) => (v < 0 ? 0 : v > 1 ? 1 : v);
function smoothstep(a, b, v) {
  const t = clamp01((v - a) / (b - a));
  return t * t * (3 - 2 * t);
}

// ---------------------------------------------------------------------------
// Image planes
//
// Three markers (channels), each rendered into focus layers that are blurred by
// different amounts, which gives the out-of-focus depth of a thick culture.

const N = W * H;
const FOCUS_SIGMA = [0.7, 2.0, 4.6];
const CH = { dend: 0, axon: 1, dapi: 2 };
const layers = [0, 1, 2].map(() => FOCUS_SIGMA.map(() => new Float32Array(N)));

// Adds `value` spread over the two focus layers around depth z (0 = in focus, 2 = most blurred).
function depthWeights(z) {
  const zc = Math.max(0, Math.min(FOCUS_SIGMA.length - 1 - 1e-6, z));
  const i = Math.floor(zc);
  const f = zc - i;
  return [
    [i, 1 - f],
    [i + 1, f],
  ];
}

// A stroke buffer: everything belonging to one cell is drawn here with "max", so
// overlapping pieces of the same cell do not double up, and then added to the
// layers. Different cells add up where they cross, as real fluorescence does.
const stroke = new Float32Array(N);
const box = { x0: W, y0: H, x1: -1, y1: -1 };
function resetBox() {
  box.x0 = W;
  box.y0 = H;
  box.x1 = -1;
  box.y1 = -1;
}
resetBox();

function flushStroke(targets, z) {
  if (box.x1 < box.x0) return;
  const dw = depthWeights(z);
  for (let y = box.y0; y <= box.y1; y++) {
    const row = y * W;
    for (let x = box.x0; x <= box.x1; x++) {
      const p = row + x;
      const v = stroke[p];
      if (v === 0) continue;
      stroke[p] = 0;
      for (const [ch, gain] of targets) {
        for (const [li, lw] of dw) {
          if (lw > 0) layers[ch][li][p] += v * gain * lw;
        }
      }
    }
  }
  resetBox();
}

function touchBox(x0, y0, x1, y1) {
  if (x0 < box.x0) box.x0 = x0;
  if (y0 < box.y0) box.y0 = y0;
  if (x1 > box.x1) box.x1 = x1;
  if (y1 > box.y1) box.y1 = y1;
}

// Soft segment (capsule) with a gaussian cross-section, drawn into the stroke buffer with max.
function strokeSegment(ax, ay, bx, by, wa, wb, ia, ib) {
  const wmax = Math.max(wa, wb);
  const pad = wmax * 3 + 1;
  const x0 = Math.max(0, Math.floor(Math.min(ax, bx) - pad));
  const y0 = Math.max(0, Math.floor(Math.min(ay, by) - pad));
  const x1 = Math.min(W - 1, Math.ceil(Math.max(ax, bx) + pad));
  const y1 = Math.min(H - 1, Math.ceil(Math.max(ay, by) + pad));
  if (x0 > x1 || y0 > y1) return;
  touchBox(x0, y0, x1, y1);
  const dx = bx - ax;
  const dy = by - ay;
  const len2 = dx * dx + dy * dy || 1e-9;
  for (let y = y0; y <= y1; y++) {
    const py = y + 0.5 - ay;
    for (let x = x0; x <= x1; x++) {
      const px = x + 0.5 - ax;
      let t = (px * dx + py * dy) / len2;
      t = t < 0 ? 0 : t > 1 ? 1 : t;
      const ex = px - t * dx;
      const ey = py - t * dy;
      const w = wa + (wb - wa) * t;
      const d2 = (ex * ex + ey * ey) / (w * w);
      if (d2 > 9) continue;
      const v = (ia + (ib - ia) * t) * Math.exp(-0.5 * d2);
      const p = y * W + x;
      if (v > stroke[p]) stroke[p] = v;
    }
  }
}

// Soft dot added straight into a layer (used for puncta, debris, chromocentres).
function addDot(ch, z, cx, cy, sigma, amp) {
  const r = Math.ceil(sigma * 3.2);
  const dw = depthWeights(z);
  const x0 = Math.max(0, Math.floor(cx - r));
  const x1 = Math.min(W - 1, Math.ceil(cx + r));
  const y0 = Math.max(0, Math.floor(cy - r));
  const y1 = Math.min(H - 1, Math.ceil(cy + r));
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      const v = amp * Math.exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
      if (v < 1e-4) continue;
      for (const [li, lw] of dw) if (lw > 0) layers[ch][li][y * W + x] += v * lw;
    }
  }
}

// ---------------------------------------------------------------------------
// Processes (dendrites, axons, glial processes) grown as smooth random walks.

const inField = (x, y, m) => x > -m && y > -m && x < W + m && y < H + m;

// Grows one process and its branches; draws them into the stroke buffer.
function grow(x, y, ang, len, o, depth = 0) {
  const step = 1.25;
  const noiseSeed = Math.floor(rand() * 1e6);
  let k = o.k0 ?? 0;
  let s = 0;
  let px = x;
  let py = y;
  let pw = o.w0;
  let pi = o.i0;
  const homeAng = ang;
  while (s < len) {
    k = k * o.damp + gauss() * o.kNoise;
    // Mild persistence keeps long processes from curling back on themselves.
    let da = ang - homeAng;
    da = Math.atan2(Math.sin(da), Math.cos(da));
    ang += k - da * o.pull;
    const nx = px + Math.cos(ang) * step;
    const ny = py + Math.sin(ang) * step;
    s += step;
    const t = s / len;
    // Width falls off fast near the origin (conical base), then slowly tapers.
    const base = o.w1 + (o.w0 - o.w1) * Math.exp(-s / o.taper);
    const tip = 1 - smoothstep(0.75, 1, t) * 0.45;
    const bead = o.beads ? smoothstep(0.62, 0.92, vnoise(s / o.beadScale, 0.5, noiseSeed)) : 0;
    const nw = Math.max(0.5, base * tip * (1 + 0.7 * bead));
    const grain = 0.72 + 0.56 * vnoise(s / 5.5, 3.5, noiseSeed + 7);
    const fall = o.iEnd + (1 - o.iEnd) * Math.exp(-s / (o.iFall * len));
    const ni = o.i0 * fall * grain * (1 + 0.9 * bead) * (1 - smoothstep(0.85, 1, t) * 0.6);
    strokeSegment(px, py, nx, ny, pw, nw, pi, ni);

    // Spines / filopodia: very short, faint side stubs.
    if (o.spines && rand() < o.spines * step && s > 12) {
      const sa = ang + (rand() < 0.5 ? -1 : 1) * uni(1.0, 1.9);
      const sl = uni(1.5, 4.5);
      strokeSegment(nx, ny, nx + Math.cos(sa) * sl, ny + Math.sin(sa) * sl, 0.55, 0.6, ni * 0.55, ni * 0.7);
    }

    // Branching.
    if (depth < o.maxDepth && t > o.branchFrom && t < 0.82 && rand() < o.branch * step) {
      const side = rand() < 0.5 ? -1 : 1;
      const childAng = ang + side * uni(0.35, 1.0);
      ang -= side * uni(0.05, 0.3);
      const childLen = (len - s) * uni(0.45, 0.95) + uni(10, 40);
      grow(nx, ny, childAng, childLen, { ...o, w0: nw * uni(0.65, 0.9), i0: ni / (grain * (1 + 0.9 * bead)) * uni(0.8, 1), taper: o.taper * 1.6, k0: k }, depth + 1);
    }
    px = nx;
    py = ny;
    pw = nw;
    pi = ni;
    if (!inField(px, py, 60)) break;
  }
}

// ---------------------------------------------------------------------------
// Nuclei (DAPI)

function drawNucleus(cx, cy, rx, ry, rot, amp, z, opts = {}) {
  const seed = Math.floor(rand() * 1e6);
  const c = Math.cos(rot);
  const s = Math.sin(rot);
  const r = Math.max(rx, ry) + 4;
  const dw = depthWeights(z);
  const plane = layers[CH.dapi];
  const harm = [uni(-0.06, 0.06), uni(0, 6.28), uni(-0.04, 0.04), uni(0, 6.28)];
  for (let y = Math.max(0, Math.floor(cy - r)); y <= Math.min(H - 1, Math.ceil(cy + r)); y++) {
    for (let x = Math.max(0, Math.floor(cx - r)); x <= Math.min(W - 1, Math.ceil(cx + r)); x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      const u = (dx * c + dy * s) / rx;
      const v = (-dx * s + dy * c) / ry;
      const th = Math.atan2(v, u);
      const rr = Math.sqrt(u * u + v * v) / (1 + harm[0] * Math.cos(2 * th + harm[1]) + harm[2] * Math.cos(3 * th + harm[3]));
      const edge = 1 / (1 + Math.exp((rr - 1) * Math.min(rx, ry) * 1.5));
      if (edge < 1e-3) continue;
      // DAPI is a bit brighter at the rim, with chromatin texture.
      const tex = 0.68 + 0.42 * fbm(x / 2.6, y / 2.6, seed, 3);
      const rim = 1 + 0.18 * smoothstep(0.55, 0.95, rr);
      const val = amp * edge * tex * rim;
      for (const [li, lw] of dw) if (lw > 0) plane[li][y * W + x] += val * lw;
    }
  }
  // Chromocentres: the bright heterochromatin spots of mouse neurons.
  const spots = opts.chromocentres ?? 0;
  for (let i = 0; i < spots; i++) {
    const a = uni(0, Math.PI * 2);
    const d = Math.sqrt(rand()) * 0.62;
    const u = Math.cos(a) * d * rx;
    const v = Math.sin(a) * d * ry;
    addDot(CH.dapi, z, cx + u * c - v * s, cy + u * s + v * c, uni(0.8, 1.4), amp * uni(0.5, 1.1));
  }
}

// ---------------------------------------------------------------------------
// Neurons

function drawSoma(cx, cy, R, aspect, rot, amp, nucleus) {
  const c = Math.cos(rot);
  const s = Math.sin(rot);
  const a = R * Math.sqrt(aspect);
  const b = R / Math.sqrt(aspect);
  const seed = Math.floor(rand() * 1e6);
  const harm = [uni(0.03, 0.12), uni(0, 6.28), uni(0.03, 0.13), uni(0, 6.28)];
  const r = Math.max(a, b) * 1.5 + 3;
  const x0 = Math.max(0, Math.floor(cx - r));
  const x1 = Math.min(W - 1, Math.ceil(cx + r));
  const y0 = Math.max(0, Math.floor(cy - r));
  const y1 = Math.min(H - 1, Math.ceil(cy + r));
  if (x0 > x1 || y0 > y1) return;
  touchBox(x0, y0, x1, y1);
  const nc = Math.cos(nucleus.rot);
  const ns = Math.sin(nucleus.rot);
  for (let y = y0; y <= y1; y++) {
    for (let x = x0; x <= x1; x++) {
      const dx = x + 0.5 - cx;
      const dy = y + 0.5 - cy;
      const u = (dx * c + dy * s) / a;
      const v = (-dx * s + dy * c) / b;
      const th = Math.atan2(v, u);
      const rr = Math.sqrt(u * u + v * v) / (1 + harm[0] * Math.cos(2 * th + harm[1]) + harm[2] * Math.cos(3 * th + harm[3]));
      const edge = 1 / (1 + Math.exp((rr - 1) * R * 1.2));
      if (edge < 1e-3) continue;
      // Cytoplasmic marker: the nucleus shows as a dimmer hole.
      const ndx = x + 0.5 - nucleus.x;
      const ndy = y + 0.5 - nucleus.y;
      const nu = (ndx * nc + ndy * ns) / nucleus.rx;
      const nv = (-ndx * ns + ndy * nc) / nucleus.ry;
      const nr = Math.sqrt(nu * nu + nv * nv);
      const hole = 1 - 0.55 * (1 - smoothstep(0.75, 1.2, nr)) + 0.12 * smoothstep(0.9, 1.25, nr) * (1 - smoothstep(1.25, 1.9, nr));
      const tex = 0.8 + 0.3 * fbm(x / 3, y / 3, seed, 3);
      const val = amp * edge * hole * tex;
      const p = y * W + x;
      if (val > stroke[p]) stroke[p] = val;
    }
  }
}

const DENDRITE = {
  damp: 0.9,
  kNoise: 0.011,
  pull: 0.012,
  w1: 0.7,
  taper: 22,
  iEnd: 0.35,
  iFall: 0.45,
  beads: false,
  spines: 0.08,
  branch: 0.011,
  branchFrom: 0.08,
  maxDepth: 3,
};

const AXON = {
  damp: 0.96,
  kNoise: 0.0035,
  pull: 0.002,
  w0: 1.15,
  w1: 0.62,
  taper: 60,
  iEnd: 0.55,
  iFall: 0.5,
  beads: true,
  beadScale: 6,
  spines: 0,
  branch: 0.0012,
  branchFrom: 0.15,
  maxDepth: 2,
};

function makeNeuron(cx, cy, z, bright) {
  const R = uni(12.5, 18);
  const aspect = uni(1.05, 1.6);
  const rot = uni(0, Math.PI);
  const somaAmp = uni(0.75, 1.0) * bright;
  const nucleus = {
    x: cx + gauss() * R * 0.12,
    y: cy + gauss() * R * 0.12,
    rx: R * uni(0.5, 0.6) * Math.sqrt(aspect) * 0.9,
    ry: R * uni(0.5, 0.6) / Math.sqrt(aspect) * 1.1,
    rot,
  };

  // Dendrites: 3-7 primaries around the soma, the first one (apical) thicker and longer.
  const n = 3 + Math.floor(rand() * 5);
  const start = uni(0, Math.PI * 2);
  for (let i = 0; i < n; i++) {
    const ang = start + (i / n) * Math.PI * 2 + gauss() * 0.35;
    const apical = i === 0;
    const len = (apical ? uni(160, 300) : uni(70, 210)) * uni(0.8, 1.2);
    grow(cx + Math.cos(ang) * R * 0.3, cy + Math.sin(ang) * R * 0.3, ang, len, {
      ...DENDRITE,
      w0: R * (apical ? uni(0.3, 0.36) : uni(0.2, 0.3)),
      i0: somaAmp * uni(0.72, 0.9),
    });
  }
  drawSoma(cx, cy, R, aspect, rot, somaAmp, nucleus);
  flushStroke([[CH.dend, 1], [CH.axon, 0.16]], z);

  // Axon: long, thin, beaded, mostly in the axon channel.
  const aang = start + Math.PI / n + gauss() * 0.4;
  grow(cx + Math.cos(aang) * R * 0.6, cy + Math.sin(aang) * R * 0.6, aang, uni(500, 1300), {
    ...AXON,
    i0: bright * uni(0.5, 0.75),
  });
  // The soma carries some axon marker too.
  drawSoma(cx, cy, R * 0.95, aspect, rot, somaAmp * 0.18, nucleus);
  flushStroke([[CH.axon, 1], [CH.dend, 0.05]], z);

  drawNucleus(nucleus.x, nucleus.y, nucleus.rx, nucleus.ry, rot, uni(0.4, 0.6) * bright, z, {
    chromocentres: 3 + Math.floor(rand() * 5),
  });
}

// ---------------------------------------------------------------------------
// Glia: flat astrocytes with fine, fuzzy processes, and their larger pale nuclei.

function makeGlia(cx, cy, z) {
  const R = uni(14, 26);
  const seed = Math.floor(rand() * 1e6);
  const amp = uni(0.16, 0.26);
  const rot = uni(0, Math.PI);
  const aspect = uni(1, 1.8);
  const c = Math.cos(rot);
  const s = Math.sin(rot);
  const r = R * 2.2;
  const x0 = Math.max(0, Math.floor(cx - r));
  const x1 = Math.min(W - 1, Math.ceil(cx + r));
  const y0 = Math.max(0, Math.floor(cy - r));
  const y1 = Math.min(H - 1, Math.ceil(cy + r));
  if (x0 <= x1 && y0 <= y1) {
    touchBox(x0, y0, x1, y1);
    for (let y = y0; y <= y1; y++) {
      for (let x = x0; x <= x1; x++) {
        const dx = x + 0.5 - cx;
        const dy = y + 0.5 - cy;
        const u = (dx * c + dy * s) / (R * Math.sqrt(aspect));
        const v = (-dx * s + dy * c) / (R / Math.sqrt(aspect));
        const warp = 0.35 * (fbm(x / 14, y / 14, seed, 3) - 0.5);
        const rr = Math.sqrt(u * u + v * v) + warp;
        const body = Math.exp(-rr * rr * 1.6);
        // Fibrous texture (intermediate filaments) running along the long axis.
        const fib = 0.55 + 0.8 * Math.pow(fbm((dx * c + dy * s) / 9, (-dx * s + dy * c) / 1.6, seed + 3, 3), 2);
        const val = amp * body * fib;
        const p = y * W + x;
        if (val > stroke[p]) stroke[p] = val;
      }
    }
  }
  const n = 8 + Math.floor(rand() * 10);
  for (let i = 0; i < n; i++) {
    const ang = uni(0, Math.PI * 2);
    grow(cx + Math.cos(ang) * R * 0.4, cy + Math.sin(ang) * R * 0.4, ang, uni(18, 70), {
      damp: 0.8,
      kNoise: 0.06,
      pull: 0.01,
      w0: uni(1.0, 1.8),
      w1: 0.55,
      taper: 14,
      iEnd: 0.3,
      iFall: 0.4,
      beads: false,
      spines: 0.1,
      branch: 0.03,
      branchFrom: 0.1,
      maxDepth: 2,
      i0: amp * uni(1.3, 2.0),
    });
  }
  flushStroke([[CH.axon, 0.85], [CH.dend, 0.12]], z);
  drawNucleus(cx + gauss() * 3, cy + gauss() * 3, uni(8, 11), uni(6, 8.5), rot, uni(0.35, 0.5), z, {
    chromocentres: Math.floor(rand() * 2),
  });
}

// ---------------------------------------------------------------------------
// Scene

// Fewer cells on the left, where the caption and form sit.
function sampleX() {
  for (;;) {
    const x = uni(-40, W + 40);
    const p = 0.1 + 0.9 * smoothstep(0.04, 0.6, x / W);
    if (rand() < p) return x;
  }
}

function sampleDepth() {
  const r = rand();
  if (r < 0.62) return uni(0, 0.35);
  if (r < 0.88) return uni(0.5, 1.3);
  return uni(1.4, 2);
}

// Background meshwork: axons and dendrites of cells outside the field.
function edgeStart() {
  const side = Math.floor(rand() * 4);
  if (side === 0) return [-20, uni(0, H), uni(-0.7, 0.7)];
  if (side === 1) return [W + 20, uni(0, H), Math.PI + uni(-0.7, 0.7)];
  if (side === 2) return [sampleX(), -20, Math.PI / 2 + uni(-0.7, 0.7)];
  return [sampleX(), H + 20, -Math.PI / 2 + uni(-0.7, 0.7)];
}

function makeFibers(count, faint) {
  for (let i = 0; i < count; i++) {
    const [x, y, ang] = rand() < 0.55 ? edgeStart() : [sampleX(), uni(0, H), uni(0, Math.PI * 2)];
    const z = faint ? uni(1, 2) : sampleDepth() * 0.8 + 0.2;
    const axonLike = rand() < 0.75;
    grow(x, y, ang, uni(250, 1400), {
      ...AXON,
      w0: axonLike ? uni(0.7, 1.05) : uni(1.1, 1.8),
      i0: uni(0.14, 0.38) * (faint ? 0.55 : 1),
      kNoise: axonLike ? 0.0035 : 0.01,
      branch: axonLike ? 0.0015 : 0.006,
      spines: axonLike ? 0 : 0.08,
    });
    flushStroke(axonLike ? [[CH.axon, 1], [CH.dend, 0.06]] : [[CH.dend, 0.75], [CH.axon, 0.15]], z);
  }
}

// Fascicles: a few axons running together in a loose bundle.
function makeFascicle() {
  const [x, y, ang] = edgeStart();
  const n = 3 + Math.floor(rand() * 4);
  const len = uni(700, 1500);
  const step = 1.25;
  const path = [];
  let a = ang;
  let k = 0;
  let px = x;
  let py = y;
  for (let s = 0; s < len; s += step) {
    k = k * 0.95 + gauss() * 0.0014;
    a += k;
    px += Math.cos(a) * step;
    py += Math.sin(a) * step;
    path.push([px, py, a]);
    if (!inField(px, py, 80)) break;
  }
  const z = uni(0.1, 0.9);
  for (let j = 0; j < n; j++) {
    const seed = Math.floor(rand() * 1e6);
    const off0 = gauss() * 5;
    const spread = uni(4, 12);
    const amp = uni(0.16, 0.34);
    let prev = null;
    for (let i = 0; i < path.length; i += 2) {
      const [bx, by, ba] = path[i];
      const off = off0 + (vnoise(i / 160, j, seed) - 0.5) * spread * 2;
      const qx = bx - Math.sin(ba) * off;
      const qy = by + Math.cos(ba) * off;
      const bead = smoothstep(0.62, 0.92, vnoise(i / 5, 0.5, seed + 1));
      const w = 0.65 * (1 + 0.6 * bead);
      const v = amp * (0.75 + 0.5 * vnoise(i / 7, 2.5, seed + 2)) * (1 + 0.8 * bead);
      if (prev) strokeSegment(prev[0], prev[1], qx, qy, prev[2], w, prev[3], v);
      prev = [qx, qy, w, v];
    }
    flushStroke([[CH.axon, 1], [CH.dend, 0.08]], z);
  }
}

// Specks: antibody aggregates and dust, some out of focus.
function makeDebris(count) {
  for (let i = 0; i < count; i++) {
    const ch = pick([CH.dend, CH.axon, CH.axon, CH.dapi]);
    addDot(ch, uni(0, 2), sampleX(), uni(0, H), uni(0.7, 1.8), uni(0.08, 0.6));
  }
}

// Loose nuclei of glia and of cells not stained by the neuronal markers.
function makeLooseNuclei(count) {
  for (let i = 0; i < count; i++) {
    let x = sampleX();
    let y = uni(0, H);
    const clusterSize = rand() < 0.2 ? 2 + Math.floor(rand() * 3) : 1;
    for (let j = 0; j < clusterSize; j++) {
      const z = sampleDepth();
      if (rand() < 0.1) {
        // Condensed, very bright nucleus of a dying cell.
        const r = uni(2.8, 4);
        drawNucleus(x, y, r, r * uni(0.85, 1), 0, uni(0.9, 1.3), z);
      } else {
        const rx = uni(6, 10.5);
        drawNucleus(x, y, rx, rx / uni(1.05, 1.7), uni(0, Math.PI), uni(0.3, 0.6), z, {
          chromocentres: Math.floor(rand() * 3),
        });
      }
      x += gauss() * 14 + 12;
      y += gauss() * 14;
    }
  }
}

const t0 = Date.now();

makeFibers(70, true);
makeFibers(60, false);
for (let i = 0; i < 3; i++) makeFascicle();
for (let i = 0; i < 9; i++) makeGlia(sampleX(), uni(0, H), sampleDepth());

const neurons = [];
while (neurons.length < 26) {
  const x = sampleX();
  const y = uni(-20, H + 20);
  if (neurons.some(([nx, ny]) => Math.hypot(nx - x, ny - y) < 70)) continue;
  neurons.push([x, y]);
}
for (const [x, y] of neurons) {
  const z = sampleDepth();
  makeNeuron(x, y, z, uni(0.5, 1.15));
}
makeLooseNuclei(55);
makeDebris(70);

// ---------------------------------------------------------------------------
// Optics: focus blur per layer, then bloom.

function gaussianKernel(sigma) {
  const r = Math.max(1, Math.ceil(sigma * 3));
  const k = new Float32Array(2 * r + 1);
  let sum = 0;
  for (let i = -r; i <= r; i++) {
    const v = Math.exp(-(i * i) / (2 * sigma * sigma));
    k[i + r] = v;
    sum += v;
  }
  for (let i = 0; i < k.length; i++) k[i] /= sum;
  return { k, r };
}

// Separable gaussian blur with clamped edges.
function blur(src, sigma) {
  const { k, r } = gaussianKernel(sigma);
  const tmp = new Float32Array(N);
  const out = new Float32Array(N);
  for (let y = 0; y < H; y++) {
    const row = y * W;
    for (let x = 0; x < W; x++) {
      let acc = 0;
      for (let i = -r; i <= r; i++) {
        let xx = x + i;
        xx = xx < 0 ? 0 : xx >= W ? W - 1 : xx;
        acc += src[row + xx] * k[i + r];
      }
      tmp[row + x] = acc;
    }
  }
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      let acc = 0;
      for (let i = -r; i <= r; i++) {
        let yy = y + i;
        yy = yy < 0 ? 0 : yy >= H ? H - 1 : yy;
        acc += tmp[yy * W + x] * k[i + r];
      }
      out[y * W + x] = acc;
    }
  }
  return out;
}

const channels = layers.map((stack) => {
  const acc = new Float32Array(N);
  stack.forEach((plane, i) => {
    const b = blur(plane, FOCUS_SIGMA[i]);
    for (let p = 0; p < N; p++) acc[p] += b[p];
  });
  const glow = blur(acc, 9);
  const haze = blur(glow, 28);
  for (let p = 0; p < N; p++) acc[p] += 0.28 * glow[p] + 0.22 * haze[p];
  return acc;
});

// ---------------------------------------------------------------------------
// Camera: background, haze, shot and read noise per channel, then colour mix.

const BACKGROUND = [0.012, 0.01, 0.01];
const HAZE = [0.02, 0.016, 0.014];
for (let c = 0; c < 3; c++) {
  const ch = channels[c];
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const p = y * W + x;
      const haze = HAZE[c] * fbm(x / 260, y / 260, 900 + c * 17, 4);
      const signal = ch[p] + BACKGROUND[c] + haze;
      ch[p] = Math.max(0, signal + gauss() * (0.006 + 0.035 * Math.sqrt(signal)));
    }
  }
}

// Marker colours: dendrites green, axons magenta, DAPI blue.
const COLOUR = [
  [0.2, 1.0, 0.42],
  [1.0, 0.16, 0.82],
  [0.16, 0.38, 1.0],
];
const EXPOSURE = 1.5;
const GAMMA = 1 / 1.18;

const rgb = Buffer.alloc(N * 3);
const axShift = 1; // slight channel misregistration, as in a real two-camera stack
for (let y = 0; y < H; y++) {
  for (let x = 0; x < W; x++) {
    const p = y * W + x;
    const pa = y * W + Math.min(W - 1, x + axShift);
    const vals = [channels[0][p], channels[1][pa], channels[2][p]];
    const nx = x / W - 0.5;
    const ny = y / H - 0.5;
    const vignette = 1 - 0.32 * (nx * nx + ny * ny * 1.2);
    const calm = 0.8 + 0.2 * smoothstep(0, 0.42, x / W);
    for (let o = 0; o < 3; o++) {
      let lin = 0;
      for (let c = 0; c < 3; c++) lin += vals[c] * COLOUR[c][o];
      lin *= vignette * calm;
      const tone = 1 - Math.exp(-EXPOSURE * lin);
      rgb[p * 3 + o] = Math.round(255 * Math.pow(tone, GAMMA));
    }
  }
}

// ---------------------------------------------------------------------------
// Output

const work = mkdtempSync(join(tmpdir(), 'signin-picture-'));
try {
  const ppm = join(work, 'picture.ppm');
  writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${W} ${H}\n255\n`, 'ascii'), rgb]));
  mkdirSync(dirname(outPath), { recursive: true });
  execFileSync(CONVERT, [ppm, '-strip', '-quality', '88', '-sampling-factor', '4:2:0', outPath]);
} finally {
  rmSync(work, { recursive: true, force: true });
}
console.log(`wrote ${outPath} in ${((Date.now() - t0) / 1000).toFixed(1)} s`);
