// Creates a project, or edits the name, description, AI provider and model
// of an existing one. Closing it with typed changes asks first.
import { useState, type FormEvent } from 'react';
import { PROVIDERS, modelDisplayName, providerById, type ProviderId } from '../../providers/catalog';
import { Field } from '../../shell/components/Field';
import { GuardedModal } from '../../shell/components/GuardedModal';
import { storageService } from '../../shell/services';
import { appStore, errorText } from '../../project/appStore';
import { initialProvider, modelChoices, providerOptionLabel, settingsModelFor, withProviderAndModel } from '../projectList';
import type { ProjectSummary } from '../../project/types';
import { KeyStatusBadge } from '../../account/components/KeyStatusBadge';

export interface ProjectDialogProps {
  /** The project to edit; none for a new project. */
  project?: ProjectSummary | null;
  onClose: () => void;
}

export function ProjectDialog({ project, onClose }: ProjectDialogProps) {
  const settings = appStore((s) => s.settings);
  const keyStatus = appStore((s) => s.keyStatus);
  const availableModels = appStore((s) => s.availableModels);

  const [name, setName] = useState(project?.name ?? '');
  const [description, setDescription] = useState(project?.description ?? '');
  const [provider, setProvider] = useState<ProviderId>(
    () => project?.provider ?? initialProvider(settings.defaultProvider, keyStatus),
  );
  const [model, setModel] = useState(() => project?.model ?? settingsModelFor(provider, settings.models));
  const [busy, setBusy] = useState(false);
  const [opened] = useState(() => ({ name, description, provider, model }));
  const changed = name !== opened.name || description !== opened.description || provider !== opened.provider || model !== opened.model;

  const choices = modelChoices(provider, model, settings.models, availableModels);
  const info = providerById(provider);
  const status = keyStatus[provider] ?? 'unknown';
  const canSubmit = name.trim() !== '' && !busy;

  const chooseProvider = (next: ProviderId) => {
    setProvider(next);
    setModel(settingsModelFor(next, settings.models));
  };

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (!canSubmit) return;
    setBusy(true);
    try {
      const store = appStore.getState();
      if (project) {
        await store.renameProject(project.id, name, description.trim());
        if (provider !== project.provider || model !== project.model) {
          const now = appStore.getState();
          if (now.project?.id === project.id) {
            now.updateProject((p) => ({ ...p, provider, model }));
            await appStore.getState().saveNow();
          } else {
            const root = now.settings.projectsDir;
            const stored = await storageService.readProject(root, project.id);
            await storageService.writeProject(root, project.id, withProviderAndModel(stored, provider, model, Date.now()));
            await appStore.getState().loadSummaries();
          }
        }
      } else {
        await store.createProject({ name, description, provider, model });
      }
      onClose();
    } catch (err) {
      console.error(err);
      appStore.getState().toast(errorText(err), 'error');
    } finally {
      setBusy(false);
    }
  };

  const openSettings = () => {
    onClose();
    appStore.getState().go({ kind: 'settings' });
  };

  return (
    <GuardedModal
      changed={changed}
      discardBody={project ? 'Los cambios del proyecto no se guardaron. Si cerrás ahora, se pierden.' : 'El proyecto todavía no se creó. Si cerrás ahora, se pierde lo que escribiste.'}
      title={project ? 'Editar proyecto' : 'Nuevo proyecto'}
      onClose={onClose}
      width={480}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" form="project-dialog-form" className="btn btn-primary" disabled={!canSubmit}>
            {busy && <span className="spinner spinner-on-accent" aria-hidden="true" />}
            {project ? 'Guardar' : 'Crear proyecto'}
          </button>
        </>
      }
    >
      <form id="project-dialog-form" className="project-form" onSubmit={submit} noValidate>
        <Field id="project-name" label="Nombre">
          <input
            id="project-name"
            className="input"
            autoFocus
            autoComplete="off"
            placeholder="Cultivo HeLa · viabilidad 24 h"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
                e.preventDefault();
                void submit();
              }
            }}
          />
        </Field>
        <Field id="project-description" label="Descripción">
          <textarea
            id="project-description"
            className="textarea"
            placeholder="Objetivo del estudio, muestra, condiciones…"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </Field>
        <div className="project-form-row">
          <Field id="project-provider" label="Proveedor de IA">
            <select
              id="project-provider"
              className="select"
              value={provider}
              onChange={(e) => chooseProvider(e.target.value as ProviderId)}
            >
              {PROVIDERS.map((p) => (
                <option key={p.id} value={p.id}>
                  {providerOptionLabel(p)}
                </option>
              ))}
            </select>
          </Field>
          <Field id="project-model" label="Modelo">
            <select id="project-model" className="select" value={model} onChange={(e) => setModel(e.target.value)}>
              {choices.map((m) => (
                <option key={m} value={m}>
                  {modelDisplayName(m)}
                </option>
              ))}
            </select>
          </Field>
        </div>
        <div className="project-key-banner">
          <span>Clave de API de {info?.name ?? provider}</span>
          <KeyStatusBadge status={status} />
          {status === 'missing' && (
            <button type="button" className="link-button project-key-link" onClick={openSettings}>
              Configurar
            </button>
          )}
        </div>
      </form>
    </GuardedModal>
  );
}
