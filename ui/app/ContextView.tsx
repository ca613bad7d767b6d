// The "Contexto" tab: the team's notes and hand notes of the journal on the
// left, the project's context document (CONTEXTO.md) rendered on the right,
// rebuilt from the open project on every change.
import { useDeferredValue, useMemo, useState, type FormEvent } from 'react';
import { revealItemInDir } from '../shell/bridge';
import { Icon } from '../shell/components/Icon';
import { isDesktop, storageService } from '../shell/services';
import { appStore } from '../project/appStore';
import { ContextMarkdown } from './components/ContextMarkdown';
import { buildContextDocument, CONTEXT_FILE_NAME } from '../project/contextDocument';
import { addJournalNote } from '../project/journal';
import { projectContext } from '../project/model';
import type { SessionUser } from '../project/accountTypes';
import './components/context.css';

function signedInName(user: SessionUser | null): string | undefined {
  return user?.name || user?.email || undefined;
}

export function ContextView() {
  const project = appStore((s) => s.project);
  const [note, setNote] = useState('');
  // Typing in the notes stays quick on a large project: the document
  // follows as soon as the field has been drawn.
  const shown = useDeferredValue(project);
  const document = useMemo(() => (shown ? buildContextDocument(shown) : ''), [shown]);
  if (!project) return null;
  const { updateProject, toast } = appStore.getState();

  const copy = async () => {
    const current = appStore.getState().project;
    try {
      await navigator.clipboard.writeText(current ? buildContextDocument(current) : document);
      toast('Documento copiado', 'ok');
    } catch {
      toast('No se pudo copiar', 'error');
    }
  };

  const showFile = async () => {
    try {
      await appStore.getState().saveNow();
      const s = appStore.getState();
      if (!s.project) return;
      const path = await storageService.writeContext(s.settings.projectsDir, s.project.id, buildContextDocument(s.project));
      if (path) await revealItemInDir(path);
    } catch (err) {
      toast(`No se pudo mostrar el archivo: ${String(err)}`, 'error');
    }
  };

  const setNotes = (notes: string) =>
    updateProject((p) => ({ ...p, context: { ...projectContext(p), notes } }));

  const addNote = (e: FormEvent) => {
    e.preventDefault();
    if (note.trim() === '') return;
    const by = signedInName(appStore.getState().user);
    updateProject((p) => ({ ...p, context: addJournalNote(projectContext(p), note, by) }));
    setNote('');
  };

  return (
    <div className="context-tab">
      <div className="context-head">
        <div className="context-head-text">
          <h1 className="context-title">Contexto</h1>
          <p className="muted context-subtitle">
            Todo lo que hay que saber de este proyecto en un documento. Se actualiza solo al guardar (<code>{CONTEXT_FILE_NAME}</code> en
            la carpeta del proyecto) y la IA lo tiene en cuenta al leer papers y proponer el prompt.
          </p>
        </div>
        <div className="context-actions">
          <button type="button" className="btn" onClick={() => void copy()}>
            <Icon name="copy" size={14} /> Copiar
          </button>
          {isDesktop && (
            <button type="button" className="btn" onClick={() => void showFile()}>
              <Icon name="folder" size={14} /> Mostrar archivo
            </button>
          )}
        </div>
      </div>
      <div className="context-body">
        <aside className="context-side">
          <section className="panel context-card">
            <label className="field-label" htmlFor="context-notes">
              Notas del equipo
            </label>
            <p className="field-hint">
              Decisiones, criterios acordados y lo que alguien nuevo tendría que saber. Por ejemplo: «Las células en mitosis cuentan como Viva» o
              «El lote 3 tiene menos aumento».
            </p>
            <textarea
              id="context-notes"
              className="textarea context-notes"
              placeholder="Escribí acá…"
              value={projectContext(project).notes}
              onChange={(e) => setNotes(e.target.value)}
            />
          </section>
          <section className="panel context-card">
            <label className="field-label" htmlFor="context-journal-note">
              Anotar en la bitácora
            </label>
            <p className="field-hint">Algo que pasó en el laboratorio y explica los datos: un cambio de reactivo, un problema con el microscopio.</p>
            <form className="context-note-row" onSubmit={addNote}>
              <input
                id="context-journal-note"
                className="input"
                placeholder="Ej.: Cambiamos el lote de azul tripán"
                value={note}
                onChange={(e) => setNote(e.target.value)}
              />
              <button type="submit" className="btn btn-primary" disabled={note.trim() === ''}>
                Anotar
              </button>
            </form>
            <p className="field-hint">Los cambios del proyecto (etiquetas, prompt, análisis, correcciones) se anotan solos.</p>
          </section>
        </aside>
        <article className="panel context-document" aria-label={CONTEXT_FILE_NAME}>
          <ContextMarkdown text={document} />
        </article>
      </div>
    </div>
  );
}
