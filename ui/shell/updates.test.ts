import { describe, expect, it, vi } from 'vitest';
import {
  LAST_CHECK_KEY,
  SAVE_FAILED,
  UPDATE_CHECK_INTERVAL,
  autoCheckForUpdate,
  checkForUpdate,
  checkForUpdateNow,
  installUpdate,
  progressReporter,
  progressView,
  releaseNoteLines,
  saveBeforeInstall,
  type DownloadEvent,
  type UpdateResult,
  type UpdaterPort,
} from './updates';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    data,
  };
}

function port(over: Partial<UpdaterPort> = {}): UpdaterPort {
  return {
    available: true,
    check: vi.fn(async () => ({ version: '0.4.0', currentVersion: '0.3.0', date: '2026-01-31', body: '- Uno\n- Dos' })),
    downloadAndInstall: vi.fn(async () => {}),
    ...over,
  };
}

const NOW = 1_800_000_000_000;

describe('checkForUpdate', () => {
  it('answers "unsupported" outside the desktop shell and asks nothing', async () => {
    const p = port({ available: false });
    expect(await checkForUpdate(p, memoryStorage(), () => NOW)).toEqual({ kind: 'unsupported' });
    expect(p.check).not.toHaveBeenCalled();
  });

  it('stores the time only when the check returns', async () => {
    const found = memoryStorage();
    const r = await checkForUpdate(port(), found, () => NOW);
    expect(r.kind).toBe('update');
    if (r.kind === 'update') expect(r.info).toMatchObject({ version: '0.4.0', currentVersion: '0.3.0', notes: '- Uno\n- Dos' });
    expect(found.data.get(LAST_CHECK_KEY)).toBe(String(NOW));

    const none = memoryStorage();
    expect(await checkForUpdate(port({ check: async () => null }), none, () => NOW)).toEqual({ kind: 'none' });
    expect(none.data.get(LAST_CHECK_KEY)).toBe(String(NOW));

    const failed = memoryStorage({ [LAST_CHECK_KEY]: '5' });
    const r2 = await checkForUpdate(port({ check: async () => Promise.reject('Las actualizaciones no están configuradas en esta compilación') }), failed, () => NOW);
    expect(r2).toEqual({ kind: 'error', message: 'Las actualizaciones no están configuradas en esta compilación' });
    expect(failed.data.get(LAST_CHECK_KEY)).toBe('5');
  });

  it('takes empty notes when the release has none, and survives a storage that refuses', async () => {
    const refusing = { getItem: () => null, setItem: () => { throw new Error('QuotaExceededError'); } };
    const r = await checkForUpdate(port({ check: async () => ({ version: '1.0.0', currentVersion: '0.3.0', body: null }) }), refusing, () => NOW);
    expect(r.kind === 'update' && r.info.notes).toBe('');
  });
});

describe('automatic and manual checks', () => {
  it.each([
    ['never checked', undefined, true],
    ['unreadable time', 'ayer', true],
    ['checked an hour ago', String(NOW - 3_600_000), false],
    ['checked exactly six hours ago', String(NOW - UPDATE_CHECK_INTERVAL), true],
  ])('%s → checks: %s', async (_name, last, expected) => {
    const p = port();
    const show = vi.fn();
    await autoCheckForUpdate(p, memoryStorage(last === undefined ? {} : { [LAST_CHECK_KEY]: last }), show, () => NOW);
    expect(vi.mocked(p.check).mock.calls.length > 0).toBe(expected);
    expect(show).toHaveBeenCalledTimes(expected ? 1 : 0);
  });

  it('the automatic check shows only a found update; "none" and failures stay silent', async () => {
    for (const check of [async () => null, async () => Promise.reject(new Error('sin red'))]) {
      const show = vi.fn();
      await autoCheckForUpdate(port({ check }), memoryStorage(), show, () => NOW);
      expect(show).not.toHaveBeenCalled();
    }
  });

  it('the manual check runs within six hours of the last one and shows "checking" first, then the result', async () => {
    const shown: UpdateResult['kind'][] = [];
    await checkForUpdateNow(port({ check: async () => null }), memoryStorage({ [LAST_CHECK_KEY]: String(NOW - 1000) }), (r) => shown.push(r.kind), () => NOW);
    expect(shown).toEqual(['checking', 'none']);
  });

  it('does nothing automatically outside the desktop shell', async () => {
    const p = port({ available: false });
    const show = vi.fn();
    await autoCheckForUpdate(p, memoryStorage(), show, () => NOW);
    expect(p.check).not.toHaveBeenCalled();
    expect(show).not.toHaveBeenCalled();
  });
});

describe('download progress', () => {
  const run = (events: DownloadEvent[]) => {
    const seen: (number | null)[] = [];
    const report = progressReporter((p) => seen.push(p));
    events.forEach(report);
    return seen;
  };

  it('reports fractions of the declared size, capped at 1, and 1 when finished', () => {
    expect(
      run([
        { event: 'Started', data: { contentLength: 200 } },
        { event: 'Progress', data: { chunkLength: 50 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Progress', data: { chunkLength: 100 } },
        { event: 'Finished', data: null },
      ]),
    ).toEqual([0, 0.25, 0.75, 1, 1]);
  });

  it('reports null while the download has no size', () => {
    expect(run([{ event: 'Started', data: { contentLength: null } }, { event: 'Progress', data: { chunkLength: 9 } }, { event: 'Finished' }])).toEqual([
      null,
      null,
      1,
    ]);
  });

  it.each([
    [null, 40, 'Descargando…'],
    [0, 0, 'Descargando… 0 %'],
    [0.456, 46, 'Descargando… 46 %'],
    [1, 100, 'Instalando…'],
  ])('progress %s → bar %s %% and "%s"', (progress, fill, label) => {
    expect(progressView(progress)).toEqual({ fill, label });
  });
});

describe('releaseNoteLines', () => {
  it('drops bullets, blanks and empty lines and keeps the first twelve', () => {
    const notes = ['- Uno', '  * Dos  ', '• Tres', '', '   ', '-\tCuatro', ...Array.from({ length: 10 }, (_, i) => `Línea ${i + 5}`)].join('\r\n');
    const lines = releaseNoteLines(notes);
    expect(lines).toHaveLength(12);
    expect(lines.slice(0, 5)).toEqual(['Uno', 'Dos', 'Tres', 'Cuatro', 'Línea 5']);
    expect(lines[11]).toBe('Línea 12');
  });

  // A mark is a bullet only when a blank follows it.
  it.each([
    ['- Arreglos', 'Arreglos'],
    ['  •   Mejoras  ', 'Mejoras'],
    ['*\tMás rápido', 'Más rápido'],
    ['-30 % de memoria', '-30 % de memoria'],
    ['- -30 % de memoria', '-30 % de memoria'],
    ['**Importante**: hacé una copia', '**Importante**: hacé una copia'],
    ['* **Importante**', '**Importante**'],
    ['•Nuevo', '•Nuevo'],
    ['-5 °C', '-5 °C'],
    ['--verbose', '--verbose'],
    ['Texto - con guion', 'Texto - con guion'],
  ])('%j → %j', (line, shown) => {
    expect(releaseNoteLines(line)).toEqual([shown]);
  });

  it('a lone mark is an empty bullet and is dropped', () => {
    expect(releaseNoteLines('-\n*\n • \nFin')).toEqual(['Fin']);
  });
});

describe('installing', () => {
  const info = (install = vi.fn(async (onProgress: (p: number | null) => void) => onProgress(1))) => ({
    version: '0.4.0',
    currentVersion: '0.3.0',
    notes: '',
    date: null,
    install,
  });

  it('does nothing while an analysis runs', async () => {
    const i = info();
    const save = vi.fn(async () => null);
    const show = vi.fn();
    await installUpdate(i, { running: () => true, save, show });
    expect(save).not.toHaveBeenCalled();
    expect(i.install).not.toHaveBeenCalled();
    expect(show).not.toHaveBeenCalled();
  });

  it('saves first, then installs with progress and ends "ready"', async () => {
    const order: string[] = [];
    const i = info(
      vi.fn(async (onProgress: (p: number | null) => void) => {
        order.push('install');
        onProgress(null);
        onProgress(1);
      }),
    );
    const shown: unknown[] = [];
    await installUpdate(i, {
      running: () => false,
      save: async () => {
        order.push('save');
        return null;
      },
      show: (r) => shown.push(r.kind === 'installing' ? r.progress : r.kind),
    });
    expect(order).toEqual(['save', 'install']);
    expect(shown).toEqual([0, null, 1, 'ready']);
  });

  it('a failed save stops the install with the save\'s error, never "ready"', async () => {
    const i = info();
    const shown: UpdateResult[] = [];
    await installUpdate(i, { running: () => false, save: async () => 'No hay espacio en el disco', show: (r) => shown.push(r) });
    expect(i.install).not.toHaveBeenCalled();
    expect(shown).toEqual([{ kind: 'error', message: SAVE_FAILED + 'No hay espacio en el disco' }]);
  });

  it('an install failure ends in "error" with its message', async () => {
    const i = info(vi.fn(async () => Promise.reject('La actualización está firmada con otra clave')));
    const shown: UpdateResult[] = [];
    await installUpdate(i, { running: () => false, save: async () => null, show: (r) => shown.push(r) });
    expect(shown.at(-1)).toEqual({ kind: 'error', message: 'No se pudo instalar la actualización: La actualización está firmada con otra clave' });
  });
});

describe('saveBeforeInstall', () => {
  it.each([
    ['saved', [{ status: 'saved' as const }], null, 1],
    ['failing', [{ status: 'error' as const, error: 'Disco lleno' }], 'Disco lleno', 1],
    ['edited during the save, then saved', [{ status: 'dirty' as const }, { status: 'saved' as const }], null, 2],
    ['never settling', [{ status: 'dirty' as const }, { status: 'dirty' as const }, { status: 'dirty' as const }], 'el proyecto siguió cambiando mientras se guardaba', 3],
  ])('%s', async (_name, states, expected, saves) => {
    let i = -1;
    const saveNow = vi.fn(async () => {
      i++;
    });
    expect(await saveBeforeInstall(saveNow, () => states[Math.min(i, states.length - 1)])).toBe(expected);
    expect(saveNow).toHaveBeenCalledTimes(saves);
  });
});
