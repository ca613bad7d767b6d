// Closing a project in the middle of its run, through the real runner, the
// real per-image detection with its tile workers and the real provider
// client over a stand-in transport: seeded runs close the project at random
// moments while replies arrive in random order. No call may start after the
// close, and every token answered must be in the project as it was closed
// or in the late-usage record (and so back in the analysis once reopened).
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/model';
import type { AnalysisImage, Project, Usage } from '../project/types';
import { initialRunnerState, runAnalysis, withLateUsage, type LateUsage, type RunnerHost, type RunnerState } from '../project/batchRunner';
import { runnerEngine } from './runnerEngine';
import { addFakeImage, fakeRequestImagePool, resetFakes } from './testImages';
import { setRequestImagePool } from './requestImages';
import { seededRandom } from '../../tests/ui/testRandom';

vi.mock('../images/imageCache', async () => (await import('./testImages')).imageCacheMock);
vi.mock('../images/importImages', async () => (await import('./testImages')).importImagesMock);
vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/services')>()),
  isDesktop: false,
  browserKeyFor: () => 'clave-de-prueba',
}));

interface Sent {
  afterClose: boolean;
  done: boolean;
  answer(status: number, usage: { prompt_tokens: number; completion_tokens: number } | null): void;
}

const settle = async () => {
  for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
};

let sent: Sent[];
let closed: boolean;

beforeEach(() => {
  setRequestImagePool(fakeRequestImagePool());
  resetFakes();
  localStorage.clear();
  sent = [];
  closed = false;
  vi.stubGlobal('fetch', (_url: string) => {
    return new Promise((resolve) => {
      sent.push({
        afterClose: closed,
        done: false,
        answer(status, usage) {
          this.done = true;
          const body = status === 200 ? { model: 'gpt-5-mini', choices: [{ message: { content: '[]' }, finish_reason: 'stop' }], usage } : { error: { message: 'caído' } };
          resolve({ ok: status === 200, status, statusText: 'x', text: async () => JSON.stringify(body) });
        },
      });
    });
  });
});

function project(rand: () => number): Project {
  const images: AnalysisImage[] = [];
  const n = 1 + Math.floor(rand() * 4);
  for (let k = 0; k < n; k++) {
    // Whole images and images of 4 to 9 tiles.
    const big = rand() < 0.6;
    const width = big ? 2048 + Math.floor(rand() * 1000) : 800;
    const height = big ? 2048 : 600;
    images.push({ id: `img_${k}`, name: `${k}.png`, width, height, status: 'pending', detections: [] });
    addFakeImage('p_1', `img_${k}`, width, height);
  }
  return {
    ...newProject({ name: 'P', description: '', provider: 'openai', model: 'gpt-5' }, 1),
    id: 'p_1',
    labels: [{ id: 'l_1', name: 'Célula', description: '', color: '#000000' }],
    tiling: { mode: 'fixed', tileSize: 1024, overlap: 0.15 },
    analyses: [{ id: 'a_1', name: 'Análisis 1', createdAt: 1, status: 'draft', images, costCapUsd: 50 }],
  };
}

function host(state: { project: Project | null; runner: RunnerState; late: LateUsage[] }): RunnerHost {
  return {
    project: () => state.project,
    updateProject(fn) {
      if (state.project) state.project = fn(state.project);
    },
    runner: () => state.runner,
    setRunner(patch) {
      state.runner = { ...state.runner, ...patch };
    },
    settings: () => ({ prices: {}, localModel: { python: 'python3', model: 'cyto3', diameter: 0, useGpu: false }, projectsDir: '/r' }),
    saveNow: async () => undefined,
    toast: () => undefined,
    testKey: () => undefined,
    importInFlight: () => false,
    engine: async () => runnerEngine,
    now: () => 0,
    recordLateUsage: (late) => state.late.push(late),
  };
}

const tokens = (u: Usage | undefined) => (u ? u.inputTokens + u.outputTokens : 0);

describe('closing a project while its run sends tiles', () => {
  it('starts no call after the close and loses no answered token, over seeded runs', async () => {
    let closes = 0;
    let late = 0;
    for (let seed = 1; seed <= 150; seed++) {
      const rand = seededRandom(seed);
      sent = [];
      closed = false;
      resetFakes();
      const state = { project: project(rand) as Project | null, runner: { ...initialRunnerState }, late: [] as LateUsage[] };
      let answered = 0;
      let atClose: Project | null = null;
      let finished = false;
      const run = runAnalysis(host(state), 'a_1').then(() => (finished = true));
      const closeAfter = rand() < 0.85 ? Math.floor(rand() * 12) : Infinity;
      let steps = 0;
      while (!finished) {
        await settle();
        if (finished) break;
        if (!closed && steps >= closeAfter) {
          atClose = state.project;
          state.project = null;
          closed = true;
          closes++;
          continue;
        }
        const open = sent.filter((s) => !s.done);
        if (open.length === 0) continue;
        const pick = open[Math.floor(rand() * open.length)];
        if (rand() < 0.15) pick.answer(500, null);
        else {
          const usage = { prompt_tokens: 1 + Math.floor(rand() * 2000), completion_tokens: Math.floor(rand() * 300) };
          answered += usage.prompt_tokens + usage.completion_tokens;
          pick.answer(200, usage);
        }
        steps++;
      }
      await run;
      expect(sent.filter((s) => s.afterClose), `semilla ${seed}`).toEqual([]);
      const last = closed ? (atClose as Project) : (state.project as Project);
      const reopened = withLateUsage(last, state.late, () => undefined);
      expect(tokens(reopened.analyses[0].usage), `semilla ${seed}`).toBe(answered);
      expect(state.runner.active).toBe(false);
      late += state.late.length;
    }
    // The seeds do close mid-run, with replies still on their way.
    expect(closes).toBeGreaterThan(60);
    expect(late).toBeGreaterThan(20);
  });
});
