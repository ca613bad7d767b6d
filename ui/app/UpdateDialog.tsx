// The update dialog: shows the result of an update check, installs a signed
// update through the shell's updater after saving the work, and restarts.
// Mounted by the root for the life of the page; it also runs the automatic
// check a few seconds after it mounts.
import { useCallback, useEffect, useState } from 'react';
import { appStore, errorText } from '../project/appStore';
import { listen, relaunch, updaterCall } from '../shell/bridge';
import { Icon } from '../shell/components/Icon';
import { Modal } from '../shell/components/Modal';
import { isDesktop } from '../shell/services';
import {
  AUTO_CHECK_DELAY_MS,
  UPDATE_EVENT,
  autoCheckForUpdate,
  checkForUpdateNow as runManualCheck,
  installUpdate,
  isNotConfigured,
  progressView,
  releaseNoteLines,
  saveBeforeInstall,
  updateHostOf,
  type DownloadEvent,
  type FoundRelease,
  type UpdateInfo,
  type UpdateResult,
  type UpdaterPort,
} from '../shell/updates';
import './updates.css';

/** Host of the update server, a setting of the build. */
const UPDATE_HOST = updateHostOf(import.meta.env.VITE_UPDATE_HOST ?? '');

/** The shell's updater service. */
export const desktopUpdater: UpdaterPort = {
  available: isDesktop,
  check: () => updaterCall<FoundRelease | null>('check'),
  async downloadAndInstall(onEvent: (event: DownloadEvent) => void) {
    const stop = await listen<DownloadEvent>('updater://download-progress', onEvent);
    try {
      await updaterCall<null>('download_and_install');
    } finally {
      stop();
    }
  },
};

function localStore(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

/** Shows an update result in the dialog. */
export function showUpdateResult(result: UpdateResult): void {
  window.dispatchEvent(new CustomEvent<UpdateResult>(UPDATE_EVENT, { detail: result }));
}

/** "Buscar actualizaciones…": checks now, whenever the last check was. */
export function checkForUpdateNow(updater: UpdaterPort = desktopUpdater): Promise<void> {
  return runManualCheck(updater, localStore(), showUpdateResult);
}

/** Restarts the program (the work was saved before installing). */
export function relaunchApp(): Promise<void> {
  return relaunch();
}

function UpdateText({ info }: { info: UpdateInfo }) {
  const lines = releaseNoteLines(info.notes);
  return (
    <>
      <p className="muted update-text">
        Tenés la {info.currentVersion}. La actualización se descarga {UPDATE_HOST ? `de ${UPDATE_HOST}` : 'del servidor de actualizaciones'}, se
        verifica su firma y se instala sin perder tus proyectos.
      </p>
      {lines.length > 0 && (
        <ul className="update-notes">
          {lines.map((line, i) => (
            <li key={i}>{line}</li>
          ))}
        </ul>
      )}
    </>
  );
}

export function UpdateDialog({ updater = desktopUpdater }: { updater?: UpdaterPort }) {
  const [result, setResult] = useState<UpdateResult | null>(null);
  const running = appStore((s) => s.runner.active);

  useEffect(() => {
    const onUpdate = (e: Event) => setResult((e as CustomEvent<UpdateResult>).detail ?? null);
    window.addEventListener(UPDATE_EVENT, onUpdate);
    return () => window.removeEventListener(UPDATE_EVENT, onUpdate);
  }, []);

  useEffect(() => {
    const timer = setTimeout(() => void autoCheckForUpdate(updater, localStore(), showUpdateResult), AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [updater]);

  const close = useCallback(() => setResult((r) => (r?.kind === 'installing' ? r : null)), []);

  if (!result || result.kind === 'unsupported') return null;

  const install = (info: UpdateInfo) =>
    void installUpdate(info, {
      running: () => appStore.getState().runner.active,
      save: () =>
        saveBeforeInstall(
          () => appStore.getState().saveNow(),
          () => appStore.getState().save,
        ),
      show: setResult,
    });

  const restart = () => {
    relaunchApp().catch((err: unknown) => appStore.getState().toast(errorText(err), 'error'));
  };

  switch (result.kind) {
    case 'checking':
      return (
        <Modal title="Buscar actualizaciones" width={380} onClose={close}>
          <div className="update-status muted">
            <span className="spinner" aria-hidden="true" />
            Buscando una versión nueva…
          </div>
        </Modal>
      );
    case 'none':
      return (
        <Modal
          title="Buscar actualizaciones"
          width={380}
          onClose={close}
          footer={
            <button type="button" className="btn btn-primary" autoFocus onClick={close}>
              Listo
            </button>
          }
        >
          <div className="update-status">
            <Icon name="check" className="update-ok" />
            Ya tenés la última versión.
          </div>
        </Modal>
      );
    case 'error':
      return (
        <Modal
          title="Buscar actualizaciones"
          width={420}
          onClose={close}
          footer={
            <button type="button" className="btn" autoFocus onClick={close}>
              Cerrar
            </button>
          }
        >
          {isNotConfigured(result.message) ? (
            // Nothing to check against: a connection would not help.
            <p className="muted update-text">{result.message}</p>
          ) : (
            <>
              <p className="muted update-text">
                No se pudo revisar si hay actualizaciones. Revisá la conexión e intentá de nuevo desde Ayuda → Buscar actualizaciones.
              </p>
              <p className="faint update-error">{result.message}</p>
            </>
          )}
        </Modal>
      );
    case 'update':
    case 'installing': {
      const installing = result.kind === 'installing';
      const bar = installing ? progressView(result.progress) : null;
      return (
        <Modal
          title={`Hay una versión nueva: ${result.info.version}`}
          width={460}
          onClose={close}
          footer={
            installing ? undefined : (
              <>
                <button type="button" className="btn" onClick={close}>
                  Más tarde
                </button>
                <button type="button" className="btn btn-primary" autoFocus disabled={running} onClick={() => install(result.info)}>
                  <Icon name="download" size={14} />
                  Actualizar ahora
                </button>
              </>
            )
          }
        >
          <UpdateText info={result.info} />
          {running && (
            <div className="banner warn update-banner" role="alert">
              <Icon name="warning" className="banner-icon" />
              <div className="banner-text">Hay un análisis en curso. Esperá a que termine (o pausalo) para actualizar.</div>
            </div>
          )}
          {bar && (
            <div className="update-progress">
              <div
                className="progress"
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={result.kind === 'installing' && result.progress !== null ? bar.fill : undefined}
                aria-label={bar.label}
              >
                <div style={{ width: `${bar.fill}%` }} />
              </div>
              <div className="muted update-progress-label">{bar.label}</div>
            </div>
          )}
        </Modal>
      );
    }
    case 'ready':
      return (
        <Modal
          title="Actualización lista"
          width={460}
          onClose={close}
          footer={
            <button type="button" className="btn btn-primary" autoFocus onClick={restart}>
              <Icon name="refresh" size={14} />
              Reiniciar Quorvel
            </button>
          }
        >
          <p className="muted update-text">Se instaló la versión {result.info.version}. Tu trabajo está guardado; reiniciá la app para usarla.</p>
        </Modal>
      );
  }
}
