// Task watcher of the results test page: with `watch=1` in the query, every
// timer, frame, message and resize-observer callback is timed, then the
// layout it left is forced and timed too, so the benchmark can say which
// kind of work holds the main thread (WebKitGTK has no long-task entries).
// Imported before anything else, so the scheduler's own timers are wrapped.

export interface WatchedTask {
  kind: string;
  at: number;
  js: number;
  layout: number;
  sections: string[];
}

const on = new URLSearchParams(location.search).get('watch') === '1';
export const watchedTasks: WatchedTask[] = [];
let recording = false;

/** Starts or stops recording (the list is emptied on start). */
export function recordTasks(yes: boolean): void {
  if (yes) watchedTasks.length = 0;
  recording = yes;
}

const titles = () =>
  [...document.querySelectorAll('.results-body > section, .results-body > details')].map((s) => s.querySelector('h3')?.textContent ?? 'Detalles');

function timed<A extends unknown[]>(kind: string, fn: (...args: A) => unknown) {
  return function (this: unknown, ...args: A) {
    if (!recording) return fn.apply(this, args);
    const t0 = performance.now();
    try {
      return fn.apply(this, args);
    } finally {
      const t1 = performance.now();
      void document.body.offsetHeight;
      const t2 = performance.now();
      if (t2 - t0 > 8) watchedTasks.push({ kind, at: t0, js: t1 - t0, layout: t2 - t1, sections: titles() });
    }
  };
}

if (on) {
  const setTimeout0 = window.setTimeout.bind(window);
  window.setTimeout = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) =>
    typeof fn === 'function' ? setTimeout0(timed('timeout', fn as (...a: unknown[]) => unknown), ms, ...rest) : setTimeout0(fn, ms, ...rest)) as typeof setTimeout;
  const raf0 = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf0(timed('frame', fn));
  const Observer0 = window.ResizeObserver;
  window.ResizeObserver = class extends Observer0 {
    constructor(fn: ResizeObserverCallback) {
      super(timed('resize', fn));
    }
  };
  const desc = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage')!;
  Object.defineProperty(MessagePort.prototype, 'onmessage', {
    ...desc,
    set(fn: ((e: MessageEvent) => unknown) | null) {
      desc.set!.call(this, fn ? timed('message', fn) : fn);
    },
  });
}
