import { describe, expect, it, vi } from 'vitest';

const idle = vi.hoisted(() => ({ waiting: [] as (() => void)[], loaded: 0 }));
vi.mock('../shell/whenIdle', () => ({ whenIdle: (fn: () => void) => idle.waiting.push(fn) }));
vi.mock('./runnerEngine', () => {
  idle.loaded += 1;
  return { runnerEngine: {} };
});

const { preloadRunnerEngine } = await import('./preloadEngine');

describe('preloadRunnerEngine', () => {
  it('loads the engine once, and only when the page is idle', async () => {
    preloadRunnerEngine();
    preloadRunnerEngine();
    expect(idle.waiting).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(idle.loaded).toBe(0);
    idle.waiting[0]();
    await vi.waitFor(() => expect(idle.loaded).toBe(1));
    preloadRunnerEngine();
    expect(idle.waiting).toHaveLength(1);
  });
});
