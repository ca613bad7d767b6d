import { beforeEach, describe, expect, it, vi } from 'vitest';
import { exportResults } from './exportResults';
import { fixtureProject, fixtureStats } from './reportFixture';

// The writers load on first use; a loaded machine needs more than the
// default time.
const READER_TIMEOUT = 60_000;

const saveFileAs = vi.hoisted(() => vi.fn());
vi.mock('../../shell/services', () => ({ saveFileAs }));

beforeEach(() => saveFileAs.mockReset());

describe('exportResults', { timeout: READER_TIMEOUT }, () => {
  it.each([
    ['csv', 'text/csv;charset=utf-8', [0xef, 0xbb, 0xbf]],
    ['xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', [0x50, 0x4b, 0x03]],
    ['pdf', 'application/pdf', [0x25, 0x50, 0x44]],
  ] as const)('saves a %s under the base name with its filter and media type', async (kind, mime, magic) => {
    saveFileAs.mockResolvedValueOnce(true);
    const project = fixtureProject();
    expect(await exportResults(kind, project, fixtureStats(project), { prices: {} })).toBe(true);
    expect(saveFileAs).toHaveBeenCalledTimes(1);
    const [name, bytes, extension, type, title] = saveFileAs.mock.calls[0];
    expect(name).toBe(`Línea_ A_B - Día 1_.${kind}`);
    expect(title).toBe('Exportar informe');
    expect(extension).toBe(kind);
    expect(type).toBe(mime);
    expect([...(bytes as Uint8Array).slice(0, 3)]).toEqual(magic);
  });

  it('answers false when the dialog is cancelled and lets a failed write reach the caller', async () => {
    const project = fixtureProject();
    saveFileAs.mockResolvedValueOnce(false);
    expect(await exportResults('csv', project, fixtureStats(project))).toBe(false);
    saveFileAs.mockRejectedValueOnce(new Error('No such file or directory'));
    await expect(exportResults('pdf', project, fixtureStats(project))).rejects.toThrow('No such file or directory');
  });
});
