// The card at the top of the sidebar that names the open project and
// switches to another one, creates one or goes to the list.
import { useState } from 'react';
import { ProjectDialog } from '../components/ProjectDialog';
import { appStore } from '../../project/appStore';
import { DropdownMenu, type MenuEntry } from '../../shell/components/DropdownMenu';
import { Icon } from '../../shell/components/Icon';
import { MiddleCut } from '../../shell/components/MiddleCut';
import { projectInitials, switcherProjects } from './steps';

export interface ProjectSwitcherProps {
  collapsed: boolean;
  highlighted: boolean;
}

export function ProjectSwitcher({ collapsed, highlighted }: ProjectSwitcherProps) {
  // The open project's id and name alone: a run's writes to the project do not redraw the card.
  const projectId = appStore((s) => s.project?.id);
  const projectName = appStore((s) => s.project?.name);
  const project = projectId === undefined ? null : { id: projectId, name: projectName ?? '' };
  const summaries = appStore((s) => s.summaries);
  const running = appStore((s) => s.runner.active);
  const [creating, setCreating] = useState(false);

  const others = switcherProjects(summaries, project?.id);
  const header = running
    ? 'Hay un análisis en curso: pausalo para cambiar de proyecto.'
    : others.length > 0
      ? 'Cambiar a'
      : 'No hay otros proyectos';

  const items: MenuEntry[] = [
    ...others.map((s) => ({
      label: s.name,
      icon: 'folder' as const,
      disabled: running,
      onSelect: () => void appStore.getState().openProject(s.id),
    })),
    ...(others.length > 0 ? (['sep'] as const) : []),
    { label: 'Nuevo proyecto…', icon: 'plus', disabled: running, onSelect: () => setCreating(true) },
    { label: 'Todos los proyectos', icon: 'folder', onSelect: () => appStore.getState().go({ kind: 'projects' }) },
  ];

  const name = project?.name ?? '';
  return (
    <>
      <DropdownMenu
        block
        items={items}
        header={<div className="switcher-menu-header">{header}</div>}
        trigger={(toggle, open) =>
          collapsed ? (
            <button
              type="button"
              className={`switcher-compact${open ? ' open' : ''}${highlighted ? ' highlighted' : ''}`}
              aria-label="Cambiar de proyecto"
              aria-expanded={open}
              title={project ? `Proyecto: ${name}` : 'Proyectos'}
              onClick={toggle}
            >
              {project ? projectInitials(name) || <Icon name="folder" size={16} /> : <Icon name="folder" size={16} />}
            </button>
          ) : (
            <button
              type="button"
              className={`switcher-card${open ? ' open' : ''}${highlighted ? ' highlighted' : ''}`}
              aria-label="Cambiar de proyecto"
              aria-expanded={open}
              title={project ? name : undefined}
              onClick={toggle}
            >
              <span className="switcher-card-text">
                <span className="switcher-card-heading">PROYECTO</span>
                {project ? (
                  <MiddleCut text={name} className="switcher-card-name" title={false} />
                ) : (
                  <span className="switcher-card-name empty ellipsis">Elegí un proyecto</span>
                )}
              </span>
              <Icon name="chevronDown" size={14} className="switcher-card-chevron" />
            </button>
          )
        }
      />
      {creating && <ProjectDialog onClose={() => setCreating(false)} />}
    </>
  );
}
