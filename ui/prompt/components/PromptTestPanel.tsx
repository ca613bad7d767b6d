// "Probar en una imagen": one detection on one image of the project with the
// prompt, labels, examples, mode and tiling as they stand, drawn over the
// image beside the user's hand marks and counted per label. Nothing it
// produces goes into the project; results live until the tab is left.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAppStore } from '../../project/appStore';
import { appStore } from '../../project/appStore';
import { buildRunContext, detectImage } from '../../detection/detectImage';
import { ImageThumbnail } from '../../detection/components/ImageThumbnail';
import { IssuesBanner } from '../../detection/components/IssuesBanner';
import { providerById } from '../../providers/catalog';
import { describeProviderError, type ProviderErrorView } from '../../providers/describeError';
import { EmptyState, Icon, Kbd, MiddleCut } from '../../shell/components';
import { hasMod, modKeyLabel } from '../../shell/keyboard';
import {
  NO_LABELS_BANNER,
  canStartTest,
  initialTestKey,
  runPromptTest,
  testButtonText,
  testButtonTooltip,
  testEntries,
  testGroups,
  testOptionDetail,
  testOptionText,
  type TestEngine,
  type TestResult,
} from '../promptTest';
import { PromptTestView } from './PromptTestView';

const ENGINE: TestEngine = {
  buildRunContext: (project) => buildRunContext(project),
  detectImage,
  now: () => Date.now(),
};

export function PromptTestPanel() {
  const project = useAppStore((s) => s.project);
  const online = useAppStore((s) => s.online);
  const go = useAppStore((s) => s.go);
  const trainingImages = project?.trainingImages;
  const analyses = project?.analyses;
  const entries = useMemo(
    () => (trainingImages && analyses ? testEntries({ trainingImages, analyses }) : []),
    [trainingImages, analyses],
  );

  const [chosenKey, setChosenKey] = useState<string | undefined>(() => initialTestKey(entries));
  const [results, setResults] = useState<Record<string, TestResult>>({});
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<ProviderErrorView | null>(null);
  const [showMarks, setShowMarks] = useState(true);
  const [showTiles, setShowTiles] = useState(false);
  const runningRef = useRef(false);

  // The chosen image may have been removed meanwhile: fall back to the first choice.
  const selected = entries.find((e) => e.key === chosenKey) ?? entries.find((e) => e.key === initialTestKey(entries));
  const hasLabels = (project?.labels.length ?? 0) > 0;
  const providerName = project ? (providerById(project.provider)?.name ?? project.provider) : '';
  const gate = { selected: !!selected, hasLabels, running, online };

  const start = useCallback(async () => {
    const current = appStore.getState().project;
    const key = selected?.key;
    if (!current || !key || current.labels.length === 0 || runningRef.current) return;
    runningRef.current = true;
    setRunning(true);
    setError(null);
    try {
      const result = await runPromptTest(current, key, ENGINE);
      setResults((old) => ({ ...old, [key]: result }));
    } catch (err) {
      const name = providerById(current.provider)?.name ?? current.provider;
      setError(describeProviderError(err, name));
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, [selected?.key]);

  // mod+Enter anywhere on the page, the prompt text areas included; no online check.
  const startRef = useRef(start);
  startRef.current = start;
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || !hasMod(e) || e.altKey || e.shiftKey) return;
      e.preventDefault();
      void startRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  if (!project) return null;

  const result = selected ? results[selected.key] : undefined;

  return (
    <section className="panel prompt-panel prompt-test">
      <div className="prompt-panel-head">
        <h2 className="prompt-panel-title">Probar en una imagen</h2>
        <span className="muted prompt-head-note">Usa el prompt y los ejemplos actuales</span>
      </div>
      {entries.length === 0 ? (
        <EmptyState
          icon="image"
          title="No hay imágenes para probar"
          body="Agregá fotos en Entrenamiento o en un análisis y volvé para ver cómo responde la IA con este prompt."
          action={
            <button type="button" className="btn" onClick={() => go({ kind: 'project', tab: 'training' })}>
              Ir a Entrenamiento
            </button>
          }
        />
      ) : (
        <>
          <div className="prompt-test-row">
            <ImageThumbnail projectId={project.id} imageId={selected?.key} size={32} />
            {/* A field cuts its text at the end without a mark: the chosen
                image is shown over it with its name cut in the middle. */}
            <span className="prompt-test-pick">
              <select
                className="select prompt-test-select"
                aria-label="Imagen de prueba"
                title={selected ? testOptionText(selected, !!results[selected.key]) : 'Imagen de prueba'}
                value={selected?.key ?? ''}
                onChange={(e) => {
                  setChosenKey(e.target.value);
                  setError(null);
                }}
              >
                {testGroups(entries).map((g) => (
                  <optgroup key={g.group} label={g.group}>
                    {g.entries.map((entry) => (
                      <option key={entry.key} value={entry.key}>
                        {testOptionText(entry, !!results[entry.key])}
                      </option>
                    ))}
                  </optgroup>
                ))}
              </select>
              {selected && (
                <span className="prompt-test-pick-shown" aria-hidden="true">
                  <MiddleCut text={selected.image.name} title={false} />
                  <span className="prompt-test-pick-detail">{testOptionDetail(selected, !!result)}</span>
                </span>
              )}
            </span>
            <button
              type="button"
              className="btn btn-primary prompt-test-button"
              disabled={!canStartTest(gate, 'button')}
              title={testButtonTooltip(hasLabels, modKeyLabel)}
              onClick={() => void start()}
            >
              {running ? <span className="spinner prompt-test-spinner" aria-hidden="true" /> : <Icon name="play" size={14} />}
              {testButtonText(running, !!result)}
              {!running && <Kbd>{modKeyLabel} ↵</Kbd>}
            </button>
          </div>
          {!hasLabels && (
            <div className="banner warn" role="status">
              <Icon name="warning" className="banner-icon" />
              <span className="banner-text">{NO_LABELS_BANNER}</span>
            </div>
          )}
          {error && (
            <div className="banner danger" role="alert">
              <Icon name="error" className="banner-icon" />
              <span className="banner-text">
                <strong>{error.title}.</strong> <span className="muted">{error.body}</span>
              </span>
              {error.settings && (
                <div className="banner-actions">
                  <button type="button" className="btn btn-sm" onClick={() => go({ kind: 'settings', from: 'project' })}>
                    Configuración
                  </button>
                </div>
              )}
            </div>
          )}
          {result && result.issues.length > 0 && (
            <IssuesBanner issues={result.issues} lostAll={result.detections.length === 0} />
          )}
          {selected && (
            <PromptTestView
              project={project}
              entry={selected}
              result={result}
              running={running}
              providerName={providerName}
              showMarks={showMarks}
              onShowMarks={setShowMarks}
              showTiles={showTiles}
              onShowTiles={setShowTiles}
            />
          )}
        </>
      )}
    </section>
  );
}
