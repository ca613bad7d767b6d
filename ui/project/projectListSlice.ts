// The store's list of the projects in the projects folder, and what is done
// to a project as a whole: rename, duplicate, delete, export to an archive
// and import from one. Changes to the open project go through its autosave.

import {
  PROJECT_EXTENSION,
  documentService,
  isDesktop,
  pickFiles,
  pickProjectArchivePath,
  storageService,
} from '../shell/services';
import { writeContextFile } from './contextFile';
import { addJournalEntry, makeId, mergeWrittenJournal, projectContext, repairProject, summarizeProject } from './model';
import { AUTOSAVE_DELAY_MS, isRecord, slot, userName, type Autosave } from './projectSlice';
import { saveHooks } from './storeHooks';
import type { ProjectListSlice, StoreGet, StoreSet } from './storeTypes';
import { errorText } from './toastSlice';
import type { Project, ProjectSummary } from './types';

const RUN_ACTIVE_DELETE = 'Hay un análisis en curso en este proyecto: pausalo antes de eliminarlo';

export function createProjectListSlice(set: StoreSet, get: StoreGet, autosave: Autosave): ProjectListSlice {
  const { clearSaveTimer, deleting, detached, noteWritten, rebaseKept, scheduleSave, serialized, setLastSaved, waitForWrites } = autosave;
  return {
    summaries: [],

    async loadSummaries() {
      const root = get().settings.projectsDir;
      // Start-up has not settled the projects folder yet: it lists it once it has.
      if (root === '') return;
      try {
        const entries = await storageService.listProjects(root);
        // Folders the backend could not load, and documents that are not a
        // project once read, are both reported as unreadable folders.
        const broken: string[] = [];
        const summaries: ProjectSummary[] = [];
        for (const entry of Array.isArray(entries) ? entries : []) {
          if (!isRecord(entry)) continue;
          if (entry._broken !== undefined && entry._broken !== null) {
            broken.push(String(entry.id));
            continue;
          }
          try {
            summaries.push(summarizeProject(repairProject(entry, true)));
          } catch (err) {
            console.error(`Proyecto ${String(entry.id)}:`, err);
            broken.push(String(entry.id));
          }
        }
        if (broken.length > 0) {
          const count = broken.length === 1 ? 'Un proyecto no se pudo leer' : `${broken.length} proyectos no se pudieron leer`;
          get().toast(`${count} (carpeta ${broken.join(', ')} dentro de la carpeta de proyectos). No se borró nada.`, 'error');
        }
        summaries.sort((a, b) => b.updatedAt - a.updatedAt);
        if (get().settings.projectsDir === root) set({ summaries });
      } catch (err) {
        get().toast(`No se pudieron leer los proyectos: ${errorText(err)}`, 'error');
      }
    },

    async renameProject(id, name, description) {
      const root = get().settings.projectsDir;
      const key = slot(root, id);
      const rename = async () => {
        const open = get().project;
        // A closed project's unwritten edits are renamed with it, so that
        // the kept copy is not written back over the new name later.
        const kept = open && open.id === id ? undefined : detached.get(key);
        const base = open && open.id === id ? open : kept ? kept.project : repairProject(await storageService.readProject(root, id));
        const time = Date.now();
        // The kept edits get their journal lines (by whoever made them) before the new name gets its own.
        const keptContext = kept?.base ? saveHooks.journalForSave(kept.base, kept.project, kept.by, time) : undefined;
        let doc: Project = {
          ...base,
          ...(keptContext ? { context: keptContext } : {}),
          name: name.trim() || base.name,
          description: description ?? base.description,
          updatedAt: time,
        };
        const context = saveHooks.journalForSave(base, doc, userName(get().user), time);
        if (context) doc = { ...doc, context };
        await storageService.writeProject(root, id, doc);
        noteWritten(root, id);
        if (kept && detached.get(key) === kept) detached.delete(key);
        writeContextFile(root, doc);
        const now = get().project;
        const carry = (edited: Project): Project => ({
          ...edited,
          name: doc.name,
          description: description ?? edited.description,
          context: mergeWrittenJournal(doc.context, edited.context, base.context),
        });
        if (!(now && now.id === id && get().settings.projectsDir === root)) {
          // Closed during the write with later edits: they are kept on top of the new name.
          rebaseKept(root, doc, carry);
        } else {
          setLastSaved(doc);
          // Edited during the write: keep those edits on top of the new name.
          set({ project: now === base ? doc : carry(now) });
        }
      };
      await serialized(rename);
      await get().loadSummaries();
    },

    async duplicateProject(id) {
      const root = get().settings.projectsDir;
      // Unwritten edits, open or kept from a close, go to disk before the copy is read.
      if (get().project?.id === id || detached.has(slot(root, id))) await get().saveNow();
      const source = repairProject(await storageService.readProject(root, id));
      const now = Date.now();
      const copyId = makeId('p_');
      const copy: Project = {
        ...source,
        id: copyId,
        name: `${source.name} (copia)`,
        createdAt: now,
        updatedAt: now,
        analyses: [],
        trainingImages: [],
        context: { notes: projectContext(source).notes, journal: [] },
      };
      for (const image of source.trainingImages) {
        const imageId = makeId('img_');
        try {
          await storageService.copyImage(root, id, image.id, copyId, imageId);
          copy.trainingImages.push({ ...image, id: imageId });
        } catch {
          // A training image whose file can't be copied is left out.
        }
      }
      if (source.documents && source.documents.length > 0) {
        // The bibliography travels with its PDF files; an entry whose file
        // can't be copied is left out rather than pointing at nothing.
        const documents = [];
        for (const doc of source.documents) {
          try {
            const blob = await documentService.read(root, id, doc.id);
            await documentService.write(root, copyId, doc.id, new Uint8Array(await blob.arrayBuffer()));
            documents.push(doc);
          } catch {
            // Left out.
          }
        }
        copy.documents = documents;
      }
      const final = addJournalEntry(
        copy,
        `Se creó como copia de «${source.name}» (etiquetas, prompt y ejemplos)`,
        userName(get().user),
        now,
      );
      await storageService.writeProject(root, copyId, final);
      writeContextFile(root, final);
      await get().loadSummaries();
      get().toast(`Se creó «${final.name}»`, 'ok');
    },

    async deleteProject(id) {
      const s = get();
      const wasOpen = s.project?.id === id;
      if (s.runner.active && wasOpen) {
        get().toast(RUN_ACTIVE_DELETE, 'error');
        return;
      }
      const root = s.settings.projectsDir;
      const key = slot(root, id);
      const pending = detached.get(key);
      deleting.add(key);
      try {
        // No save of this project may land after its folder is gone.
        if (wasOpen) clearSaveTimer();
        detached.delete(key);
        await waitForWrites();
        await storageService.deleteProject(root, id);
      } catch (err) {
        deleting.delete(key);
        // The project is still there: its unsaved edits are still to be written.
        const restored = pending !== undefined && !detached.has(key);
        if (restored) detached.set(key, pending);
        if (restored || (get().project?.id === id && get().save.status !== 'saved')) scheduleSave(AUTOSAVE_DELAY_MS);
        throw err;
      }
      if (get().project?.id === id && get().settings.projectsDir === root) {
        clearSaveTimer();
        setLastSaved(null);
        set({ project: null, save: { status: 'saved' } });
      }
      detached.delete(key);
      deleting.delete(key);
      noteWritten(root, id);
      await get().loadSummaries();
    },

    async exportProject(id) {
      if (!isDesktop) {
        get().toast('Exportar a archivo solo está disponible en la app de escritorio', 'error');
        return;
      }
      if (get().project?.id === id || detached.has(slot(get().settings.projectsDir, id))) await get().saveNow();
      const name = get().summaries.find((x) => x.id === id)?.name ?? 'proyecto';
      try {
        const dest = await pickProjectArchivePath(`${name.replace(/[\\/:*?"<>|]/g, '_')}.${PROJECT_EXTENSION}`, PROJECT_EXTENSION, 'Exportar proyecto');
        if (!dest) return;
        await storageService.exportProject(get().settings.projectsDir, id, dest);
        get().toast('Proyecto exportado', 'ok');
      } catch (err) {
        get().toast(`No se pudo exportar: ${errorText(err)}`, 'error');
      }
    },

    async importProject() {
      if (!isDesktop) {
        get().toast('Importar desde archivo solo está disponible en la app de escritorio', 'error');
        return;
      }
      await get().saveNow();
      let src: string | undefined;
      try {
        src = (await pickFiles({ title: 'Importar proyecto', extensions: ['kelpa', 'tallyra', 'zip'] }))[0];
      } catch (err) {
        get().toast(`No se pudo importar: ${errorText(err)}`, 'error');
        return;
      }
      if (!src) return;
      try {
        const root = get().settings.projectsDir;
        const newId = makeId('p_');
        const answer = await storageService.importProject(root, src, newId);
        // The archive's own id means nothing here: the project gets the new one.
        let project: Project = { ...repairProject(isRecord(answer) ? { ...answer, id: newId } : answer), updatedAt: Date.now() };
        if (get().summaries.some((x) => x.name === project.name)) project.name = `${project.name} (importado)`;
        project = addJournalEntry(project, 'Se importó el proyecto desde un archivo', userName(get().user));
        await storageService.writeProject(root, newId, project);
        writeContextFile(root, project);
        await get().loadSummaries();
        get().toast(`Se importó «${project.name}»`, 'ok');
      } catch (err) {
        get().toast(`No se pudo importar: ${errorText(err)}`, 'error');
      }
    },
  };
}
