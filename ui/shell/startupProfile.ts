// Marks of the page's start-up (script evaluation, the store's first
// actions, the first screen), kept in the page's performance timeline. When
// the desktop shell traces start-up (the cold-start benchmark), the page
// prints them, with its resources, paints and fonts, once the first screen
// has painted: one console line each, "quorvel-startup <wall-clock ms> <what>".

interface TracedShell {
  readonly startupTrace?: boolean;
}

const PREFIX = 'quorvel:';

/** The performance-timeline name of start-up mark `name`, for scripts that can't import this module. */
export function startupMarkName(name: string): string {
  return PREFIX + name;
}

export function markStartup(name: string): void {
  if (typeof performance !== 'undefined' && typeof performance.mark === 'function') performance.mark(startupMarkName(name));
}

function traced(): boolean {
  if (typeof window === 'undefined') return false;
  const internals = (window as { __QUORVEL_INTERNALS__?: TracedShell }).__QUORVEL_INTERNALS__;
  return internals?.startupTrace === true;
}

/** The profile's lines: what happened and when, in page time (ms since the navigation started). */
export function startupProfileLines(perf: Pick<Performance, 'getEntriesByType'>, fonts: Iterable<FontFace>): [number, string][] {
  const lines: [number, string][] = [];
  for (const entry of perf.getEntriesByType('navigation') as PerformanceNavigationTiming[]) {
    lines.push([entry.responseEnd, 'página: documento recibido']);
    lines.push([entry.domInteractive, 'página: documento leído']);
    lines.push([entry.domContentLoadedEventEnd, 'página: scripts del documento ejecutados']);
  }
  for (const entry of perf.getEntriesByType('resource') as PerformanceResourceTiming[]) {
    const name = entry.name.replace(/^[a-z]+:\/\/[^/]+/, '');
    lines.push([entry.startTime, `página: pide ${name}`]);
    lines.push([entry.responseEnd, `página: recibió ${name} (${entry.decodedBodySize || '?'} B)`]);
  }
  for (const entry of perf.getEntriesByType('paint')) lines.push([entry.startTime, `página: ${entry.name}`]);
  for (const entry of perf.getEntriesByType('mark')) {
    if (entry.name.startsWith(PREFIX)) lines.push([entry.startTime, `página: ${entry.name.slice(PREFIX.length)}`]);
  }
  const loaded: string[] = [];
  for (const face of fonts) if (face.status === 'loaded') loaded.push(`${face.family} ${face.weight} ${face.unicodeRange.slice(0, 24)}`);
  const last = lines.reduce((max, [at]) => Math.max(max, at), 0);
  lines.push([last, `página: ${loaded.length} tipos de letra cargados${loaded.length ? `: ${loaded.join('; ')}` : ''}`]);
  return lines.filter(([at]) => Number.isFinite(at) && at > 0).sort((a, b) => a[0] - b[0]);
}

/** Prints the profile once the first screen's fonts are in and two frames have painted, when the shell traces start-up. */
export function reportStartupProfile(): void {
  if (!traced()) return;
  void document.fonts.ready.then(() => {
    markStartup('tipos de letra listos');
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        markStartup('dos cuadros pintados después de la primera pantalla');
        const origin = performance.timeOrigin;
        for (const [at, what] of startupProfileLines(performance, document.fonts as unknown as Iterable<FontFace>)) {
          console.info(`quorvel-startup ${(origin + at).toFixed(1)} ${what}`);
        }
      }),
    );
  });
}
