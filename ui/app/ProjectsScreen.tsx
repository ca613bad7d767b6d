// The list of the projects in the projects folder: search, create, import,
// and per project open, edit, duplicate, export and delete.
import { useEffect, useRef, useState } from 'react';
import { modelDisplayName } from '../providers/catalog';
import { ConfirmDialog } from '../shell/components/ConfirmDialog';
import { DropdownMenu } from '../shell/components/DropdownMenu';
import { MiddleCut } from '../shell/components/MiddleCut';
import { EmptyState } from '../shell/components/EmptyState';
import { Icon } from '../shell/components/Icon';
import { Kbd } from '../shell/components/Kbd';
import { formatInt, formatRelativeTime } from '../shell/format';
import { isEditableTarget, modKeyLabel, modalOpen } from '../shell/keyboard';
import { isDesktop } from '../shell/services';
import { PageFrame } from './Sidebar';
import { appStore, errorText } from '../project/appStore';
import { ProjectDialog } from './components/ProjectDialog';
import './components/projects.css';
import {
  deleteConfirmText,
  deleteRequireText,
  filterSummaries,
  isNewProjectShortcut,
  noMatchText,
} from './projectList';
import type { ProjectSummary } from '../project/types';

type DialogState = { kind: 'new' } | { kind: 'edit'; summary: ProjectSummary } | { kind: 'delete'; summary: ProjectSummary } | null;

/** Runs a store action whose failure reaches the caller, and shows that failure. */
function run(action: () => Promise<unknown>): void {
  action().catch((err: unknown) => {
    console.error(err);
    appStore.getState().toast(errorText(err), 'error');
  });
}

export function ProjectsScreen() {
  const summaries = appStore((s) => s.summaries);
  const [query, setQuery] = useState('');
  const [dialog, setDialog] = useState<DialogState>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const hasProjects = summaries.length > 0;
  const rows = filterSummaries(summaries, query);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isNewProjectShortcut(e)) {
        if (modalOpen()) return;
        e.preventDefault();
        setDialog({ kind: 'new' });
        return;
      }
      if (e.key === '/' && !e.metaKey && !e.ctrlKey && !e.altKey && !isEditableTarget(e.target) && !modalOpen()) {
        if (!searchRef.current) return;
        e.preventDefault();
        searchRef.current.focus();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const open = (id: string) => run(() => appStore.getState().openProject(id));

  return (
    <PageFrame active="projects">
      <div className="projects-head">
        <h1>Proyectos</h1>
        {hasProjects && (
          <>
            <div className="projects-search">
              <MagnifierIcon />
              <input
                id="project-search"
                ref={searchRef}
                className="input"
                type="search"
                autoComplete="off"
                spellCheck={false}
                placeholder="Buscar proyectos"
                aria-label="Buscar proyectos"
                value={query}
                onChange={(e) => setQuery(e.target.value)}
              />
              {query === '' && <Kbd>/</Kbd>}
            </div>
            <button
              type="button"
              className="btn"
              disabled={!isDesktop}
              title={isDesktop ? 'Importar un proyecto exportado (.kelpa)' : 'Disponible en la app de escritorio'}
              onClick={() => run(() => appStore.getState().importProject())}
            >
              <Icon name="upload" size={15} />
              Importar
            </button>
            <button type="button" className="btn btn-primary" onClick={() => setDialog({ kind: 'new' })}>
              <Icon name="plus" size={15} />
              Nuevo proyecto
              <Kbd>{`${modKeyLabel} N`}</Kbd>
            </button>
          </>
        )}
      </div>

      {!hasProjects ? (
        <EmptyState
          icon="folder"
          title="Todavía no tenés proyectos"
          body="Un proyecto reúne las imágenes de ejemplo, las etiquetas, el prompt y los análisis de un estudio. Nada se comparte entre proyectos."
          action={
            <button type="button" className="btn btn-primary btn-lg" onClick={() => setDialog({ kind: 'new' })}>
              <Icon name="plus" size={15} />
              Crear el primer proyecto
            </button>
          }
        />
      ) : (
        <>
          <div className="projects-table-wrap">
            <table className="table projects-table">
              <thead>
                <tr>
                  <th className="col-name">Nombre</th>
                  <th className="col-num r">Ejemplos</th>
                  <th className="col-num r">Análisis</th>
                  <th className="col-model">Modelo</th>
                  <th className="col-updated">Última modificación</th>
                  <th className="col-actions" aria-label="Acciones" />
                </tr>
              </thead>
              <tbody>
                {rows.length === 0 ? (
                  <tr className="projects-no-match">
                    <td colSpan={6}>{noMatchText(query)}</td>
                  </tr>
                ) : (
                  rows.map((s) => (
                    <ProjectRow
                      key={s.id}
                      summary={s}
                      onOpen={() => open(s.id)}
                      onEdit={() => setDialog({ kind: 'edit', summary: s })}
                      onDelete={() => setDialog({ kind: 'delete', summary: s })}
                    />
                  ))
                )}
              </tbody>
            </table>
          </div>
          <p className="projects-note">
            Duplicar copia etiquetas, prompt y ejemplos marcados (no los análisis): sirve para reutilizarlos en otro estudio.
          </p>
        </>
      )}

      {dialog?.kind === 'new' && <ProjectDialog onClose={() => setDialog(null)} />}
      {dialog?.kind === 'edit' && <ProjectDialog project={dialog.summary} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          title="Eliminar proyecto"
          danger
          confirmLabel="Eliminar"
          body={deleteConfirmText(dialog.summary, isDesktop)}
          requireText={deleteRequireText(dialog.summary)}
          onConfirm={() => {
            const id = dialog.summary.id;
            run(() => appStore.getState().deleteProject(id));
          }}
          onClose={() => setDialog(null)}
        />
      )}
    </PageFrame>
  );
}

interface ProjectRowProps {
  summary: ProjectSummary;
  onOpen: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

function ProjectRow({ summary: s, onOpen, onEdit, onDelete }: ProjectRowProps) {
  return (
    <tr
      className="clickable"
      tabIndex={0}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && e.target === e.currentTarget) onOpen();
      }}
    >
      <td className="col-name">
        <MiddleCut text={s.name} className="project-name" />
        <div className={s.description ? 'project-description ellipsis' : 'project-description empty ellipsis'}>
          {s.description || 'Sin descripción'}
        </div>
      </td>
      <td className="col-num r num">{formatInt(s.exampleCount)}</td>
      <td className="col-num r num">{formatInt(s.analysisCount)}</td>
      <td className="col-model ellipsis">{modelDisplayName(s.model)}</td>
      <td className="col-updated muted">{formatRelativeTime(s.updatedAt)}</td>
      <td className="col-actions r" onClick={(e) => e.stopPropagation()} onKeyDown={(e) => e.stopPropagation()}>
        <DropdownMenu
          align="right"
          items={[
            { label: 'Abrir', icon: 'folder', onSelect: onOpen },
            { label: 'Renombrar y editar', icon: 'edit', onSelect: onEdit },
            { label: 'Duplicar', icon: 'copy', onSelect: () => run(() => appStore.getState().duplicateProject(s.id)) },
            {
              label: 'Exportar a archivo',
              icon: 'download',
              disabled: !isDesktop,
              onSelect: () => run(() => appStore.getState().exportProject(s.id)),
            },
            'sep',
            { label: 'Eliminar', icon: 'trash', danger: true, onSelect: onDelete },
          ]}
          trigger={(toggle, open) => (
            <button
              type="button"
              className="btn btn-ghost btn-icon"
              aria-label={`Acciones de ${s.name}`}
              aria-expanded={open}
              onClick={toggle}
            >
              <Icon name="more" size={16} />
            </button>
          )}
        />
      </td>
    </tr>
  );
}

/** The magnifier in the search field (the icon set has none of its own). */
function MagnifierIcon() {
  return (
    <svg
      className="projects-search-icon"
      width={14}
      height={14}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.8}
      strokeLinecap="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13M15.5 15.5L20 20" />
    </svg>
  );
}
