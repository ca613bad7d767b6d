// The update check: when it runs by itself, what a check answers, how the
// download's progress becomes a fraction, the release-note lines and the
// install steps. The shell's updater is reached through an `UpdaterPort`, so
// all of this runs without the shell in tests.

export const UPDATE_CHECK_INTERVAL = 21_600_000;
export const AUTO_CHECK_DELAY_MS = 8000;
export const LAST_CHECK_KEY = 'pelmo.updates.lastCheck';
export const UPDATE_EVENT = 'pelmo:update';
export const MAX_NOTE_LINES = 12;
/** How full the bar is drawn while the download reports no size. */
export const UNKNOWN_PROGRESS_FILL = 40;

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string;
  date: string | null;
  install: (onProgress: (progress: number | null) => void) => Promise<void>;
}

export type UpdateResult =
  | { kind: 'unsupported' }
  | { kind: 'checking' }
  | { kind: 'none' }
  | { kind: 'update'; info: UpdateInfo }
  | { kind: 'error'; message: string }
  | { kind: 'installing'; info: UpdateInfo; progress: number | null }
  | { kind: 'ready'; info: UpdateInfo };

/** What the shell's updater answers for a newer version. */
export interface FoundRelease {
  version: string;
  currentVersion: string;
  date?: string | null;
  body?: string | null;
}

/** One download event of the shell's updater. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: null };

export interface UpdaterPort {
  /** False outside the desktop shell. */
  readonly available: boolean;
  /** Null when there is no newer version. */
  check(): Promise<FoundRelease | null>;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

type KeyStorage = Pick<Storage, 'getItem' | 'setItem'>;

/** A failure as a message: an error's message, anything else as text. */
/** The shell updater's answer when the build names no update server. */
export const UPDATES_NOT_CONFIGURED = 'Las actualizaciones no están configuradas en esta compilación';

/** A failed check that no connection can mend: the build has no update server. */
export function isNotConfigured(message: string): boolean {
  return message.trim() === UPDATES_NOT_CONFIGURED;
}

export function failureMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Time of the last completed check; 0 when missing or unreadable. */
export function lastCheckTime(storage: KeyStorage | undefined): number {
  try {
    const value = Number(storage?.getItem(LAST_CHECK_KEY) ?? '');
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

export function isCheckDue(storage: KeyStorage | undefined, now: number): boolean {
  return now - lastCheckTime(storage) >= UPDATE_CHECK_INTERVAL;
}

/** Turns the updater's download events into progress reports (0..1, or null without a size). */
export function progressReporter(report: (progress: number | null) => void): (event: DownloadEvent) => void {
  let total = 0;
  let downloaded = 0;
  return (event) => {
    if (event.event === 'Started') {
      const length = event.data?.contentLength;
      total = typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : 0;
      downloaded = 0;
      report(total === 0 ? null : 0);
    } else if (event.event === 'Progress') {
      downloaded += event.data.chunkLength;
      report(total === 0 ? null : Math.min(1, downloaded / total));
    } else {
      report(1);
    }
  };
}

/** Asks the updater once; the time is stored only when the check returns. */
export async function checkForUpdate(port: UpdaterPort, storage: KeyStorage | undefined, now: () => number = Date.now): Promise<UpdateResult> {
  if (!port.available) return { kind: 'unsupported' };
  try {
    const found = await port.check();
    try {
      storage?.setItem(LAST_CHECK_KEY, String(now()));
    } catch {
      // A storage failure only means the next start checks again.
    }
    if (!found) return { kind: 'none' };
    const info: UpdateInfo = {
      version: found.version,
      currentVersion: found.currentVersion,
      notes: found.body ?? '',
      date: found.date ?? null,
      install: (onProgress) => port.downloadAndInstall(progressReporter(onProgress)),
    };
    return { kind: 'update', info };
  } catch (err) {
    return { kind: 'error', message: failureMessage(err) };
  }
}

/** The check a few seconds after start: at most every six hours, and only a found update is shown. */
export async function autoCheckForUpdate(
  port: UpdaterPort,
  storage: KeyStorage | undefined,
  show: (result: UpdateResult) => void,
  now: () => number = Date.now,
): Promise<void> {
  if (!port.available) return;
  if (!isCheckDue(storage, now())) return;
  const result = await checkForUpdate(port, storage, now);
  if (result.kind === 'update') show(result);
}

/** The check the user asks for: always runs, and every result is shown. */
export async function checkForUpdateNow(
  port: UpdaterPort,
  storage: KeyStorage | undefined,
  show: (result: UpdateResult) => void,
  now: () => number = Date.now,
): Promise<void> {
  show({ kind: 'checking' });
  show(await checkForUpdate(port, storage, now));
}

/**
 * Release notes as list lines: bullets and blanks dropped, at most twelve.
 * A bullet is "-", "*" or "•" followed by a blank (or alone on its line):
 * "-30 % de memoria" keeps its sign and "**Importante**" stays whole.
 */
export function releaseNoteLines(notes: string): string[] {
  return notes
    .split(/\r?\n|\r/)
    .map((line) => line.replace(/^\s*[-*•](?:\s+|$)/, '').trim())
    .filter((line) => line !== '')
    .slice(0, MAX_NOTE_LINES);
}

/** The progress bar's fill (percent) and label. */
export function progressView(progress: number | null): { fill: number; label: string } {
  if (progress === null) return { fill: UNKNOWN_PROGRESS_FILL, label: 'Descargando…' };
  const percent = Math.round(Math.min(1, Math.max(0, progress)) * 100);
  if (progress >= 1) return { fill: 100, label: 'Instalando…' };
  return { fill: percent, label: `Descargando… ${percent} %` };
}

/** The host named in the update text ("the update is downloaded from …"). */
export function updateHostOf(endpointOrHost: string): string {
  const text = endpointOrHost.trim();
  if (text === '') return '';
  try {
    return new URL(text.includes('://') ? text : `https://${text}`).host;
  } catch {
    return text;
  }
}

export interface SaveState {
  status: 'saved' | 'dirty' | 'saving' | 'error';
  error?: string;
}

/**
 * Saves the open project before an install and tells whether it landed:
 * null when everything is written, else the failure text. An edit made
 * during the save is saved once more.
 */
export async function saveBeforeInstall(saveNow: () => Promise<void>, saveState: () => SaveState): Promise<string | null> {
  for (let attempt = 0; attempt < 3; attempt++) {
    await saveNow();
    const state = saveState();
    if (state.status === 'saved') return null;
    if (state.status === 'error') return state.error ?? 'error desconocido';
  }
  return 'el proyecto siguió cambiando mientras se guardaba';
}

export interface InstallSteps {
  running: () => boolean;
  save: () => Promise<string | null>;
  show: (result: UpdateResult) => void;
}

export const INSTALL_FAILED = 'No se pudo instalar la actualización: ';
export const SAVE_FAILED = 'No se guardó el trabajo, así que la actualización no se instaló: ';

/**
 * "Actualizar ahora": refused while an analysis runs; installs only after the
 * open project is saved, so "ready" can say that the work is saved.
 */
export async function installUpdate(info: UpdateInfo, steps: InstallSteps): Promise<void> {
  if (steps.running()) return;
  const saveError = await steps.save();
  if (saveError !== null) {
    steps.show({ kind: 'error', message: SAVE_FAILED + saveError });
    return;
  }
  steps.show({ kind: 'installing', info, progress: 0 });
  try {
    await info.install((progress) => steps.show({ kind: 'installing', info, progress }));
  } catch (err) {
    steps.show({ kind: 'error', message: INSTALL_FAILED + failureMessage(err) });
    return;
  }
  steps.show({ kind: 'ready', info });
}
