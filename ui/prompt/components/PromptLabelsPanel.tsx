// The project's labels as the AI will see them: colour, name, description
// and how many hand-marked examples each has, with a warning below five.
import { useMemo } from 'react';
import { useAppStore } from '../../project/appStore';
import { trainingMarksByLabel } from '../../project/model';
import { ColorDot } from '../../detection/components/ColorDot';
import { Icon } from '../../shell/components';
import { exampleCount } from '../versions';

export function PromptLabelsPanel() {
  const project = useAppStore((s) => s.project);
  const go = useAppStore((s) => s.go);
  const byLabel = useMemo(() => (project ? trainingMarksByLabel(project) : null), [project]);
  if (!project || !byLabel) return null;

  return (
    <section className="panel prompt-panel">
      <div className="prompt-panel-head">
        <h2 className="prompt-panel-title">Etiquetas del entrenamiento</h2>
        <button type="button" className="btn btn-ghost btn-sm prompt-link" onClick={() => go({ kind: 'project', tab: 'training' })}>
          Editar en Entrenamiento
        </button>
      </div>
      {project.labels.length === 0 ? (
        <p className="muted prompt-note">
          No hay etiquetas. Crealas marcando células en Entrenamiento: la IA solo puede usar etiquetas que existan ahí.
        </p>
      ) : (
        <ul className="prompt-labels">
          {project.labels.map((label) => {
            const count = exampleCount(byLabel.get(label.id)?.length ?? 0);
            const description = label.description.trim();
            return (
              <li key={label.id} className="prompt-label">
                <ColorDot color={label.color} style={{ marginTop: 4 }} />
                <div className="prompt-label-text">
                  <span className="prompt-label-name">{label.name}</span>
                  {description ? (
                    <span className="muted prompt-label-desc">{label.description}</span>
                  ) : (
                    <span className="faint prompt-label-desc">Sin descripción: conviene agregar una para guiar a la IA</span>
                  )}
                </div>
                {count.few ? (
                  <span className="prompt-label-count is-few num" title="Recomendado: al menos 5 ejemplos">
                    <Icon name="warning" size={12} />
                    {count.text} · pocos
                  </span>
                ) : (
                  <span className="prompt-label-count muted num">{count.text}</span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
