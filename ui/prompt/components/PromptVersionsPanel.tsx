// Saved snapshots of the prompt texts, newest first, with the draft row, the
// save dialog and restoring (confirmed only when a draft would be lost).
import { useState } from 'react';
import { useAppStore } from '../../project/appStore';
import { makeId } from '../../project/model';
import type { PromptVersion } from '../../project/types';
import { ConfirmDialog, Icon } from '../../shell/components';
import { formatDateTime } from '../../shell/format';
import { VersionNameDialog } from './VersionNameDialog';
import { currentVersion, defaultVersionName, restoreVersion, saveButtonState, saveVersion, versionsNewestFirst } from '../versions';

export interface PromptVersionsPanelProps {
  hasDraft: boolean;
}

export function PromptVersionsPanel({ hasDraft }: PromptVersionsPanelProps) {
  const prompt = useAppStore((s) => s.project?.prompt);
  const updateProject = useAppStore((s) => s.updateProject);
  const toast = useAppStore((s) => s.toast);
  const [naming, setNaming] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<PromptVersion | null>(null);
  if (!prompt) return null;

  const current = currentVersion(prompt);
  const button = saveButtonState(prompt);

  const save = (typed: string) => {
    let saved: PromptVersion | undefined;
    const id = makeId('v_');
    const now = Date.now();
    updateProject((p) => {
      const next = saveVersion(p.prompt, typed, id, now);
      saved = next.version;
      return { ...p, prompt: next.prompt };
    });
    setNaming(null);
    if (saved) toast(`Versión «${saved.name}» guardada`, 'ok');
  };

  const restore = (version: PromptVersion) => {
    updateProject((p) => ({ ...p, prompt: restoreVersion(p.prompt, version.id) }));
    toast(`Se restauró «${version.name}»`, 'ok');
  };

  return (
    <section className="panel prompt-panel">
      <div className="prompt-panel-head">
        <h2 className="prompt-panel-title">Versiones</h2>
        <button
          type="button"
          className="btn btn-sm"
          disabled={button.disabled}
          title={button.tooltip}
          onClick={() => setNaming(defaultVersionName(prompt))}
        >
          <Icon name="plus" size={14} />
          Guardar versión
        </button>
      </div>
      {prompt.versions.length === 0 ? (
        <p className="muted prompt-note">
          Todavía no guardaste versiones. Guardá una antes de analizar para poder comparar resultados entre versiones del prompt.
        </p>
      ) : (
        <ul className="prompt-versions">
          {hasDraft && (
            <li className="prompt-version">
              <span className="dot prompt-draft-dot" aria-hidden="true" />
              <span className="prompt-version-name">Borrador actual</span>
              <span className="muted">sin guardar</span>
            </li>
          )}
          {versionsNewestFirst(prompt.versions).map((v) => {
            const isCurrent = v.id === current?.id;
            return (
              <li key={v.id} className={isCurrent ? 'prompt-version is-current' : 'prompt-version'} aria-current={isCurrent || undefined}>
                <Icon name="history" size={14} className="muted" />
                <span className="prompt-version-name ellipsis">{v.name}</span>
                <span className="muted prompt-version-date">
                  {' · '}
                  {formatDateTime(v.createdAt)}
                </span>
                <span className="prompt-version-end">
                  {isCurrent ? (
                    <span className="prompt-version-current">Actual</span>
                  ) : (
                    <button
                      type="button"
                      className="btn btn-ghost btn-sm"
                      onClick={() => (hasDraft ? setConfirming(v) : restore(v))}
                    >
                      Restaurar
                    </button>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {naming !== null && <VersionNameDialog initial={naming} onSave={save} onClose={() => setNaming(null)} />}
      {confirming && (
        <ConfirmDialog
          title={`Restaurar «${confirming.name}»`}
          body="El borrador actual tiene cambios sin guardar como versión y se van a reemplazar. Si querés conservarlos, guardalos primero como versión."
          confirmLabel="Restaurar"
          onConfirm={() => restore(confirming)}
          onClose={() => setConfirming(null)}
        />
      )}
    </section>
  );
}
