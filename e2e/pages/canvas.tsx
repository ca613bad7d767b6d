// Test page for the image canvas (browser tests and the frame-time
// benchmark; never part of the product bundle). Query: marks=<count>,
// tool=<tool>, theme=dark|light, size=<px of the image's longer side>.
// The page hosts the canvas like the editor does (selection, new marks,
// moves) and shows its state on window.__canvasHost.
import { StrictMode, useCallback, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../ui/assets/fonts.css';
import '../../ui/assets/styles.css';
import type { Box, Shape } from '../../ui/project/types';
import type { CanvasShape } from '../../ui/images/canvasView';
import { ImageCanvas } from '../../ui/images/components/ImageCanvas';
import { query, themeFromQuery } from './testPage';

const MARKS = Number(query.get('marks') ?? '3');
const IMG_W = Number(query.get('size') ?? '2400');
const IMG_H = Math.round((IMG_W * 3) / 4);
const COLORS = ['#4d8df5', '#f87171', '#4ade80', '#fbbf24', '#c084fc'];

themeFromQuery();

interface HostState {
  shapes: CanvasShape[];
  selectedId: string | null;
  created: { box: Box; shape: Shape }[];
  committed: { id: string; box: Box }[];
  ready: boolean;
}

declare global {
  interface Window {
    __canvasHost: HostState & { setTool: (tool: string) => void };
  }
}

/** Deterministic pseudo-random numbers, so every run draws the same marks. */
function rng(seed: number) {
  let t = seed;
  return () => {
    t = (t + 0x6d2b79f5) | 0;
    let r = Math.imul(t ^ (t >>> 15), 1 | t);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };
}

function initialMarks(n: number): CanvasShape[] {
  if (n === 3) {
    return [
      { id: 'm1', shape: 'ellipse', color: COLORS[0], x: 0.2, y: 0.25, w: 0.08, h: 0.1, tag: '1' },
      { id: 'm2', shape: 'rect', color: COLORS[1], x: 0.55, y: 0.5, w: 0.1, h: 0.12, tag: '2', noteDot: true },
      { id: 'm3', shape: 'ellipse', color: COLORS[2], x: 0.75, y: 0.2, w: 0.05, h: 0.06, tag: '3', dashed: true },
    ];
  }
  const rand = rng(7);
  return Array.from({ length: n }, (_, i) => {
    const w = 0.004 + rand() * 0.01;
    const h = w * (0.8 + rand() * 0.5);
    return {
      id: `m${i + 1}`,
      shape: i % 3 === 0 ? 'rect' : 'ellipse',
      color: COLORS[i % COLORS.length],
      x: rand() * (1 - w),
      y: rand() * (1 - h),
      w,
      h,
      tag: String(i + 1),
      faded: i % 17 === 0,
    };
  });
}

/** A microscope-like picture: a dark field with soft round cells. */
async function makeImage(): Promise<string> {
  const canvas = document.createElement('canvas');
  canvas.width = IMG_W;
  canvas.height = IMG_H;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2-D canvas');
  const bg = ctx.createLinearGradient(0, 0, IMG_W, IMG_H);
  bg.addColorStop(0, '#10202a');
  bg.addColorStop(1, '#1d3540');
  ctx.fillStyle = bg;
  ctx.fillRect(0, 0, IMG_W, IMG_H);
  const rand = rng(11);
  for (let i = 0; i < 220; i++) {
    const x = rand() * IMG_W;
    const y = rand() * IMG_H;
    const r = IMG_W * (0.006 + rand() * 0.012);
    const g = ctx.createRadialGradient(x, y, r * 0.1, x, y, r);
    g.addColorStop(0, '#9fe0d0');
    g.addColorStop(0.7, '#3f8f86');
    g.addColorStop(1, '#3f8f8600');
    ctx.fillStyle = g;
    ctx.beginPath();
    ctx.arc(x, y, r, 0, Math.PI * 2);
    ctx.fill();
  }
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('no PNG');
  return URL.createObjectURL(blob);
}

function Host() {
  const [src, setSrc] = useState<string | null>(null);
  const [tool, setTool] = useState(query.get('tool') ?? 'select');
  const [shapes, setShapes] = useState<CanvasShape[]>(() => initialMarks(MARKS));
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [log] = useState(() => ({ created: [] as HostState['created'], committed: [] as HostState['committed'] }));

  useEffect(() => {
    void makeImage().then(setSrc);
  }, []);

  useEffect(() => {
    window.__canvasHost = { shapes, selectedId, ...log, ready: src !== null, setTool };
  });

  const onCreate = useCallback(
    (box: Box, shape: Shape) => {
      log.created.push({ box, shape });
      setShapes((list) => {
        const id = `m${list.length + 1}`;
        setSelectedId(id);
        return [...list, { id, shape, color: COLORS[list.length % COLORS.length], ...box, tag: String(list.length + 1) }];
      });
    },
    [log],
  );

  const onCommit = useCallback(
    (id: string, box: Box) => {
      log.committed.push({ id, box });
      setShapes((list) => list.map((s) => (s.id === id ? { ...s, ...box } : s)));
    },
    [log],
  );

  return (
    <div style={{ position: 'fixed', inset: 0 }}>
      <ImageCanvas
        src={src}
        imgW={IMG_W}
        imgH={IMG_H}
        shapes={shapes}
        tool={tool}
        selectedId={selectedId}
        onSelect={setSelectedId}
        onCreate={onCreate}
        onCommit={onCommit}
        fitKey="test-image"
        showTags={shapes.length < 250}
        pixelSizeUm={0.65}
      />
    </div>
  );
}

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <Host />
    </StrictMode>,
  );
}
