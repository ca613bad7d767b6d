// The "Ejemplos" view: every hand-marked example as the crop detection
// requests carry, grouped by label, with a warning for labels with too few.
// Tiles are the stored image's cached URL as a scaled, shifted background.
import { useMemo, useState } from 'react';
import { appStore } from '../../project/appStore';
import { trainingMarksByLabel, type TrainingExample } from '../../project/model';
import type { Label, Project } from '../../project/types';
import { DropdownMenu, EmptyState, Icon, type MenuEntry } from '../../shell/components';
import { formatInt, pluralize } from '../../shell/format';
import { ColorDot } from '../../detection/components/ColorDot';
import { useStoredImageUrl } from '../../images/useStoredImageUrl';
import { DisplayFilterDefs } from '../../images/components/DisplayFilterDefs';
import { displayFilterCss, displayFilterIdFor } from '../../images/display';
import { EXAMPLE_CROPS_PER_LABEL, MIN_EXAMPLES_PER_LABEL, exampleCrop, exampleCropSize, examplesFilterId } from '../examples';
import { applyMarksEdit, undoMarks } from '../training';
import './TrainingWorkspace.css';

const examplesText = (n: number) => pluralize(n, 'ejemplo', 'ejemplos');

interface CardProps {
  project: Project;
  example: TrainingExample;
  label: Label;
  filter: string | undefined;
  onOpen: (imageId: string, markId: string) => void;
}

export function ExampleCard({ project, example, label, filter, onOpen }: CardProps) {
  const { image, mark } = example;
  const url = useStoredImageUrl(project.id, image.id);
  const crop = exampleCrop(mark, image.width, image.height);
  const others = project.labels.filter((l) => l.id !== label.id);
  const items: MenuEntry[] = others.map((other) => ({
    label: `Mover a «${other.name}»`,
    onSelect: () => applyMarksEdit(image.id, (marks) => marks.map((m) => (m.id === mark.id ? { ...m, labelId: other.id } : m))),
  }));
  const remove = () => {
    if (!applyMarksEdit(image.id, (marks) => marks.filter((m) => m.id !== mark.id))) return;
    appStore.getState().toast('Ejemplo eliminado', 'info', { label: 'Deshacer', run: () => void undoMarks(image.id) });
  };

  return (
    <div className="example-card" style={{ width: exampleCropSize, height: exampleCropSize }}>
      <div
        className="example-crop"
        role="button"
        tabIndex={0}
        title={mark.note ? `${image.name} · ${mark.note}` : image.name}
        onClick={() => onOpen(image.id, mark.id)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') onOpen(image.id, mark.id);
        }}
        style={{
          backgroundImage: url ? `url("${url}")` : undefined,
          backgroundSize: `${crop.imageW}px ${crop.imageH}px`,
          backgroundPosition: `${crop.offsetX}px ${crop.offsetY}px`,
          filter,
        }}
      />
      <span
        className="example-outline"
        aria-hidden="true"
        style={{
          width: crop.outlineW,
          height: crop.outlineH,
          left: (exampleCropSize - crop.outlineW) / 2,
          top: (exampleCropSize - crop.outlineH) / 2,
          borderColor: label.color,
          borderRadius: mark.shape === 'ellipse' ? '50%' : 2,
        }}
      />
      {mark.note && <span className="example-note ellipsis">{mark.note}</span>}
      <div className="example-actions">
        <DropdownMenu
          align="right"
          header={others.length === 0 ? 'No hay otra etiqueta a la que reasignar.' : undefined}
          items={items}
          trigger={(toggle, open) => (
            <button
              type="button"
              className="example-action"
              title="Reasignar etiqueta"
              aria-label="Reasignar etiqueta"
              aria-haspopup="menu"
              aria-expanded={open}
              onClick={toggle}
            >
              <Icon name="more" size={13} />
            </button>
          )}
        />
        <button type="button" className="example-action is-danger" title="Eliminar ejemplo" aria-label="Eliminar ejemplo" onClick={remove}>
          <Icon name="trash" size={13} />
        </button>
      </div>
    </div>
  );
}

interface GroupProps {
  project: Project;
  label: Label;
  position: number;
  examples: TrainingExample[];
  filter: string | undefined;
  onOpen: (imageId: string, markId: string) => void;
}

export function ExampleLabelGroup({ project, label, position, examples, filter, onOpen }: GroupProps) {
  return (
    <section className="example-group" aria-label={label.name}>
      <div className="example-group-head">
        <ColorDot color={label.color} size={10} round />
        <strong>{label.name}</strong>
        <span className="muted">
          {examplesText(examples.length)}
          {label.description ? ` · ${label.description}` : ''}
        </span>
        {examples.length < MIN_EXAMPLES_PER_LABEL && (
          <span className="warn-pill">
            <Icon name="warning" size={12} /> Pocos ejemplos: marcá al menos {MIN_EXAMPLES_PER_LABEL}
          </span>
        )}
      </div>
      {examples.length === 0 ? (
        <div className="faint example-none">
          Sin ejemplos. Activá esta etiqueta en Anotar (tecla {position}) y dibujá algunas células.
        </div>
      ) : (
        <div className="example-grid">
          {examples.map((example) => (
            <ExampleCard key={example.mark.id} project={project} example={example} label={label} filter={filter} onOpen={onOpen} />
          ))}
        </div>
      )}
    </section>
  );
}

export function ExamplesGallery({ onOpenMark }: { onOpenMark: (imageId: string, markId: string) => void }) {
  const project = appStore((s) => s.project);
  const [filterBy, setFilterBy] = useState<string>('all');
  const groups = useMemo(() => (project ? trainingMarksByLabel(project) : new Map<string, TrainingExample[]>()), [project]);
  if (!project) return null;
  const labels = project.labels;

  if (labels.length === 0) {
    return (
      <EmptyState
        icon="images"
        title="Todavía no hay ejemplos"
        body="Los ejemplos son las células que marcás en la vista Anotar. Aparecen acá agrupados por etiqueta."
        action={
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => appStore.getState().go({ kind: 'project', tab: 'training' }, { trainingView: 'anotar' })}
          >
            Ir a Anotar
          </button>
        }
      />
    );
  }

  const chosen = filterBy !== 'all' && labels.some((l) => l.id === filterBy) ? filterBy : 'all';
  const shown = chosen === 'all' ? labels : labels.filter((l) => l.id === chosen);
  const filterId = displayFilterIdFor(examplesFilterId, project.display);
  const filter = displayFilterCss(project.display, filterId);

  return (
    <div className="examples-gallery scroll">
      <DisplayFilterDefs settings={project.display} id={filterId} />
      <div className="examples-filter" role="group" aria-label="Filtrar por etiqueta">
        <button type="button" className="btn btn-sm" aria-pressed={chosen === 'all'} onClick={() => setFilterBy('all')}>
          Todas
        </button>
        {labels.map((label) => (
          <button key={label.id} type="button" className="btn btn-sm" aria-pressed={chosen === label.id} onClick={() => setFilterBy(label.id)}>
            <ColorDot color={label.color} size={8} round />
            {label.name}
            <span className="muted num">{formatInt(groups.get(label.id)?.length ?? 0)}</span>
          </button>
        ))}
      </div>
      <p className="muted examples-note">
        La IA recibe hasta {EXAMPLE_CROPS_PER_LABEL} recortes por etiqueta, de imágenes distintas. Clic en un recorte para abrirlo en Anotar.
      </p>
      {shown.map((label) => (
        <ExampleLabelGroup
          key={label.id}
          project={project}
          label={label}
          position={labels.indexOf(label) + 1}
          examples={groups.get(label.id) ?? []}
          filter={filter}
          onOpen={onOpenMark}
        />
      ))}
    </div>
  );
}
