// Test page of the project workspace on its Prompt tab, bundled for headless
// Chromium by prompt.test.mjs: a project with labels, a training image with
// hand marks (painted here and stored through the browser storage, as an
// import would), saved versions and a draft. Query: theme=dark|light,
// key=1 (holds a Gemini key in memory for the page's life).
import { createRoot } from 'react-dom/client';
import { appStore } from '../../../ui/project/appStore';
import type { Mark, Project } from '../../../ui/project/types';
import { keyService } from '../../../ui/shell/services';
import { ProjectWorkspace } from '../../../ui/app/ProjectWorkspace';
import { expose, paintFluorescence, query, sampleProject, standInStore, storeSampleImages, themeFromQuery, type SampleCell } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();

const W = 2400;
const H = 1600;

const CELLS: SampleCell[] = [
  [300, 260, 70, 0], [700, 220, 64, 0], [1100, 350, 76, 1], [1500, 250, 66, 0], [1900, 420, 60, 0],
  [400, 700, 72, 1], [860, 760, 66, 0], [1260, 860, 80, 0], [1640, 1000, 62, 1], [260, 1160, 66, 0],
  [700, 1260, 70, 0], [1160, 1280, 60, 0], [2050, 1200, 72, 0], [1850, 700, 64, 1],
];

const marks: Mark[] = CELLS.slice(0, 6).map(([x, y, r, kind], i) => ({
  id: `m_${i}`,
  shape: 'ellipse',
  x: (x - r * 1.2) / W,
  y: (y - r * 1.2) / H,
  w: (r * 2.4) / W,
  h: (r * 2.4) / H,
  labelId: kind === 0 ? 'l_viva' : 'l_muerta',
}));

const t0 = Date.UTC(2026, 2, 3, 14, 5);
const project: Project = sampleProject('Conteo HeLa', {
  id: 'p_prompt',
  labels: [
    { id: 'l_viva', name: 'Viva', description: 'Núcleo azul, membrana íntegra', color: '#22c55e' },
    { id: 'l_muerta', name: 'Muerta', description: '', color: '#ef4444' },
    { id: 'l_mitosis', name: 'En mitosis tardía o citocinesis', description: 'Cromatina condensada', color: '#fbbf24' },
  ],
  trainingImages: [
    { id: 'img_campo_01', name: 'campo_01.png', width: W, height: H, addedAt: t0, marks },
    { id: 'img_campo_02', name: 'campo_02.png', width: W, height: H, addedAt: t0, marks: [] },
  ],
  prompt: {
    about: 'Cultivo de células HeLa a las 24 h, tinción con Hoechst y ioduro de propidio. Objetivo 20×.',
    rules: '- «Muerta»: núcleo con señal roja intensa.\n- Ignorar células cortadas por el borde.',
    versions: [
      { id: 'v_1', name: 'v1', createdAt: t0, about: 'Cultivo HeLa', rules: '' },
      { id: 'v_2', name: 'v2 · ignora bordes', createdAt: t0 + 86_400_000, about: 'Cultivo HeLa 24 h', rules: '- Ignorar bordes.' },
    ],
  },
  tiling: { mode: 'auto', tileSize: 1536, overlap: 0.15 },
});

async function start() {
  const picture = await paintFluorescence(W, H, CELLS);
  await storeSampleImages(project.id, { img_campo_01: picture, img_campo_02: picture });
  if (query.get('key') === '1') await keyService.set('gemini', 'clave-de-prueba');
  standInStore(project, {
    view: { kind: 'project', tab: 'prompt' },
    keyStatus: { gemini: 'valid', openai: 'missing', anthropic: 'missing' },
    online: true,
  });
  createRoot(document.getElementById('host')!).render(<ProjectWorkspace tab="prompt" />);
  expose('promptTest', { project: () => appStore.getState().project });
}

void start();
