// The final prompt text as the model receives it, with placeholders where
// the example crops and the image go; closed at first.
import { useMemo, useState } from 'react';
import { useAppStore } from '../../project/appStore';
import { buildPromptPreview } from '../../detection/requests';
import { Icon } from '../../shell/components';
import { previewLengthText } from '../versions';

export function PromptPreviewPanel() {
  const project = useAppStore((s) => s.project);
  const [open, setOpen] = useState(false);
  const text = useMemo(() => (project ? buildPromptPreview(project) : ''), [project]);
  if (!project) return null;

  return (
    <section className="panel prompt-panel">
      <button type="button" className="prompt-preview-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="chevronRight" size={14} className={open ? 'prompt-chevron is-open' : 'prompt-chevron'} />
        <span className="prompt-panel-title">Vista previa del prompt final</span>
        <span className="muted num prompt-preview-length">{previewLengthText(text)}</span>
      </button>
      {open && <pre className="prompt-preview-text">{text}</pre>}
    </section>
  );
}
