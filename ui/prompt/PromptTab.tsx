// The project's Prompt tab: the texts and their versions, the literature
// sources, the labels and the final prompt on the left; the detection mode,
// tiling and the one-image test on the right.
import { useAppStore } from '../project/appStore';
import { DetectionModePanel } from './components/DetectionModePanel';
import { PromptSourcesPanel } from './components/LiteratureSourcesPanel';
import { PromptLabelsPanel } from './components/PromptLabelsPanel';
import { PromptPreviewPanel } from './components/PromptPreviewPanel';
import { PromptTestPanel } from './components/PromptTestPanel';
import { PromptTextsPanel } from './components/PromptTextsPanel';
import { PromptVersionsPanel } from './components/PromptVersionsPanel';
import { NO_VERSION_TEXT, currentVersion, hasDraft } from './versions';
import './components/prompt.css';

export function PromptTab() {
  const prompt = useAppStore((s) => s.project?.prompt);
  if (!prompt) return null;
  const current = currentVersion(prompt);

  return (
    <div className="prompt-tab">
      <header className="prompt-head">
        <div className="prompt-head-text">
          <h1 className="prompt-title">Prompt</h1>
          <p className="muted prompt-lead">
            Contale a la IA qué está mirando y cómo decidir cada etiqueta. Esto, junto con los ejemplos marcados, es lo que recibe en cada
            análisis.
          </p>
        </div>
        <span className="prompt-status" role="status">
          <span className={current ? 'dot prompt-status-ok' : 'dot prompt-status-none'} aria-hidden="true" />
          {current ? `Versión «${current.name}»` : NO_VERSION_TEXT}
        </span>
      </header>
      <div className="prompt-columns">
        <div className="prompt-column scroll">
          <PromptTextsPanel />
          <PromptVersionsPanel hasDraft={hasDraft(prompt)} />
          <PromptSourcesPanel />
          <PromptLabelsPanel />
          <PromptPreviewPanel />
        </div>
        <div className="prompt-column scroll">
          <section className="panel prompt-panel">
            <DetectionModePanel />
          </section>
          <PromptTestPanel />
        </div>
      </div>
    </div>
  );
}
