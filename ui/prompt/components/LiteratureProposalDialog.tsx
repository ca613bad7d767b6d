// The whole prompt the AI proposes from the marked items, section by section
// beside the current texts. One request per opening of the dialog (and one
// more per "Generar otra"); the current texts are kept as a version before
// the first section is applied.
import { useEffect, useRef, useState } from 'react';
import { useAppStore } from '../../project/appStore';
import { describeProviderError } from '../../providers/describeError';
import { formatUsd } from '../../project/prices';
import { Icon, Modal } from '../../shell/components';
import { pluralize } from '../../shell/format';
import {
  applyProposedDescription,
  applyProposedSection,
  createProposedLabel,
  findLabelByName,
  proposePrompt,
  providerName,
  saveVersionBeforeLiterature,
  usageCost,
  type PromptProposal,
  type PromptSection,
  type SelectedPair,
} from '../literature';
import { literatureHost } from '../useLiterature';

export interface ProposalSectionProps {
  title: React.ReactNode;
  current: string;
  proposed: string;
  applied: boolean;
  onApply: () => void;
  onCopy: () => void;
}

export function ProposalSection({ title, current, proposed, applied, onApply, onCopy }: ProposalSectionProps) {
  if (proposed.trim() === '') return null;
  const same = current.trim() === proposed.trim();
  return (
    <section className="docs-proposal-section">
      <div className="docs-proposal-head">
        <div className="docs-proposal-title">{title}</div>
        <button type="button" className="btn btn-ghost btn-sm" title="Copiar la propuesta" onClick={onCopy}>
          <Icon name="copy" size={13} /> Copiar
        </button>
        <button type="button" className="btn btn-sm btn-primary" disabled={applied || same} onClick={onApply}>
          <Icon name="check" size={13} />
          {applied ? 'Aplicado' : same ? 'Igual al actual' : 'Aplicar'}
        </button>
      </div>
      <div className="docs-proposal-boxes">
        <div className="docs-proposal-box current">
          <div className="docs-tile-label muted">Actual</div>
          <div className="docs-proposal-text muted">{current.trim() === '' ? '(vacío)' : current}</div>
        </div>
        <div className="docs-proposal-box proposed">
          <div className="docs-tile-label muted">Propuesta</div>
          <div className="docs-proposal-text">{proposed}</div>
        </div>
      </div>
    </section>
  );
}

export interface PromptProposalDialogProps {
  pairs: readonly SelectedPair[];
  onClose: () => void;
  /** Called by "Listo"; `changed` when anything was applied or created. */
  onDone: (changed: boolean) => void;
}

export function PromptProposalDialog({ pairs, onClose, onDone }: PromptProposalDialogProps) {
  const project = useAppStore((s) => s.project);
  const prices = useAppStore((s) => s.settings.prices);
  const toast = useAppStore((s) => s.toast);
  const [proposal, setProposal] = useState<PromptProposal | undefined>(undefined);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<unknown>(undefined);
  const [applied, setApplied] = useState<ReadonlySet<string>>(new Set());
  const backedUp = useRef(false);
  const changed = useRef(false);
  // The request of this opening is made once, even when a development build
  // runs the effect twice; `live` drops answers that arrive after closing.
  const requested = useRef(false);
  const live = useRef(true);
  const latestRequest = useRef(0);
  const pairsAtOpening = useRef(pairs);

  const request = () => {
    const id = ++latestRequest.current;
    setRunning(true);
    setError(undefined);
    proposePrompt(literatureHost, pairsAtOpening.current).then(
      (next) => {
        if (!live.current || id !== latestRequest.current) return;
        setProposal(next);
        setRunning(false);
      },
      (err) => {
        if (!live.current || id !== latestRequest.current) return;
        setError(err ?? new Error('Error desconocido'));
        setRunning(false);
      },
    );
  };

  useEffect(() => {
    live.current = true;
    if (!requested.current) {
      requested.current = true;
      request();
    }
    return () => {
      live.current = false;
    };
    // Once per opening: the request reads the pairs as they were when the dialog opened.
  }, []);

  if (!project) return null;
  const provider = providerName(project);
  const documents = new Set(pairs.map((p) => p.doc.id)).size;
  const errorView = error !== undefined ? describeProviderError(error, provider) : undefined;

  const markApplied = (key: string) => {
    changed.current = true;
    setApplied((prev) => new Set(prev).add(key));
  };

  const applySection = (section: PromptSection, text: string) => {
    if (!backedUp.current) {
      backedUp.current = true;
      const name = saveVersionBeforeLiterature(literatureHost);
      if (name) toast(`Se guardó la versión «${name}»`, 'info');
    }
    applyProposedSection(literatureHost, section, text);
    markApplied(section);
  };

  const copy = (text: string) => {
    void navigator.clipboard.writeText(text).then(
      () => toast('Copiado', 'ok'),
      (err) => toast(String(err instanceof Error ? err.message : err), 'error'),
    );
  };

  return (
    <Modal
      title="Proponer prompt desde la bibliografía"
      onClose={onClose}
      width={980}
      footer={
        <>
          <span className="muted docs-proposal-foot">
            {pluralize(pairs.length, 'dato', 'datos')} de {pluralize(documents, 'documento', 'documentos')} · {provider}
            {proposal && ` · ${formatUsd(usageCost(project, proposal.usage, prices))}`}
          </span>
          <button type="button" className="btn" disabled={running} onClick={request}>
            <Icon name="refresh" size={13} /> Generar otra
          </button>
          <button type="button" className="btn btn-primary" onClick={() => onDone(changed.current)}>
            Listo
          </button>
        </>
      }
    >
      <div className="docs-proposal">
        {running && (
          <div className="docs-reading">
            <span className="spinner docs-spinner-large" />
            <div>Redactando la propuesta con las fuentes citadas…</div>
          </div>
        )}
        {!running && errorView && (
          <div className="banner danger" role="alert">
            <Icon name="error" size={16} className="banner-icon" />
            <div className="banner-text">
              {errorView.title}. {errorView.body}
            </div>
          </div>
        )}
        {!running && proposal && (
          <>
            <div className="muted">Compará con el texto actual. «Aplicar» reemplaza el campo; antes se guarda la versión actual del prompt para poder volver.</div>
            <ProposalSection
              title="De qué se trata"
              current={project.prompt.about}
              proposed={proposal.about}
              applied={applied.has('about')}
              onApply={() => applySection('about', proposal.about)}
              onCopy={() => copy(proposal.about)}
            />
            <ProposalSection
              title="Lógica y reglas"
              current={project.prompt.rules}
              proposed={proposal.rules}
              applied={applied.has('rules')}
              onApply={() => applySection('rules', proposal.rules)}
              onCopy={() => copy(proposal.rules)}
            />
            {proposal.labels.map((proposed) => {
              const label = findLabelByName(project.labels, proposed.name);
              if (!label) return null;
              const key = `label:${label.id}`;
              return (
                <ProposalSection
                  key={key}
                  title={
                    <span className="docs-proposal-label">
                      <span className="docs-label-dot" style={{ background: label.color }} />
                      Descripción de «{label.name}»
                    </span>
                  }
                  current={label.description}
                  proposed={proposed.description}
                  applied={applied.has(key)}
                  onApply={() => {
                    applyProposedDescription(literatureHost, label.name, proposed.description);
                    markApplied(key);
                  }}
                  onCopy={() => copy(proposed.description)}
                />
              );
            })}
            {proposal.newLabels.length > 0 && (
              <section className="docs-proposal-section">
                <h3 className="docs-section-title">Etiquetas que describe la bibliografía y el proyecto no tiene</h3>
                {proposal.newLabels.map((proposed) => {
                  const exists = findLabelByName(project.labels, proposed.name) !== undefined;
                  return (
                    <div key={proposed.name} className="docs-new-label">
                      <div className="docs-new-label-text">
                        <strong>{proposed.name}</strong>
                        <div className="muted">{proposed.description}</div>
                      </div>
                      <button
                        type="button"
                        className="btn btn-sm"
                        disabled={exists}
                        onClick={() => {
                          createProposedLabel(literatureHost, proposed.name, proposed.description);
                          markApplied(`new:${proposed.name}`);
                          toast(`Se creó la etiqueta «${proposed.name}». Marcá ejemplos en Entrenamiento.`, 'ok');
                        }}
                      >
                        <Icon name={exists ? 'check' : 'plus'} size={13} />
                        {exists ? 'Creada' : 'Crear etiqueta'}
                      </button>
                    </div>
                  );
                })}
              </section>
            )}
          </>
        )}
      </div>
    </Modal>
  );
}
