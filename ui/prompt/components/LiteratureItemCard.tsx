// One item read from a document: its checkbox for the proposal, its text,
// the pages and quotes it comes from, and the buttons that put it into the
// prompt or a label with its citation (undoable from the notification).
import { useState } from 'react';
import { useAppStore } from '../../project/appStore';
import type { BibliographyDocument, ExtractionItem } from '../../project/types';
import { LabelChip } from '../../detection/components/LabelChip';
import { Icon } from '../../shell/components';
import {
  applyItemToLabel,
  applyItemToPrompt,
  citeItem,
  findLabelByName,
  labelItemKinds,
  promptItemKinds,
  promptSectionTitle,
  type PromptSection,
} from '../literature';
import { literatureHost, type ItemSelection } from '../useLiterature';

const APPLIED_TOOLTIP = 'Ya se agregó; volver a agregar lo suma de nuevo';
const APPLY_TOOLTIP = 'Agregar con la cita de la fuente';

function ApplyButton({ text, applied, title, onClick }: { text: string; applied: boolean; title?: string; onClick: () => void }) {
  return (
    <button
      type="button"
      className={`btn btn-ghost btn-sm doc-apply${applied ? ' applied' : ''}`}
      title={title ?? (applied ? APPLIED_TOOLTIP : APPLY_TOOLTIP)}
      onClick={onClick}
    >
      <Icon name={applied ? 'check' : 'plus'} size={12} />
      {text}
    </button>
  );
}

export interface ExtractedItemCardProps {
  doc: BibliographyDocument;
  item: ExtractionItem;
  selection: ItemSelection;
  onGoToPage: (page: number) => void;
}

export function ExtractedItemCard({ doc, item, selection, onGoToPage }: ExtractedItemCardProps) {
  const labels = useAppStore((s) => s.project?.labels ?? []);
  const toast = useAppStore((s) => s.toast);
  const [quotesShown, setQuotesShown] = useState(false);
  const selected = selection.has(item.id);
  const label = findLabelByName(labels, item.labelName);
  const applied = item.appliedTo ?? [];
  const paged = item.evidence.filter((e) => typeof e.page === 'number');
  const quoted = item.evidence.some((e) => e.quote);

  const toPrompt = (section: PromptSection) => {
    const undo = applyItemToPrompt(literatureHost, doc, item, section);
    toast(`Agregado a «${promptSectionTitle(section)}»`, 'ok', { label: 'Deshacer', run: undo });
  };

  const toLabel = (name: string) => {
    const undo = applyItemToLabel(literatureHost, doc, item, name);
    const text = label ? `Descripción de «${label.name}» actualizada` : `Se creó la etiqueta «${name}»`;
    toast(text, 'ok', { label: 'Deshacer', run: undo });
  };

  const copy = () => {
    void navigator.clipboard.writeText(`${item.text} ${citeItem(doc, item)}`).then(
      () => toast('Copiado con la fuente', 'ok'),
      (err) => toast(String(err instanceof Error ? err.message : err), 'error'),
    );
  };

  return (
    <div className={`doc-item${selected ? ' selected' : ''}`}>
      <div className="doc-item-head">
        <input type="checkbox" checked={selected} aria-label={`Marcar «${item.title}»`} onChange={() => selection.toggle(item.id)} />
        <div className="doc-item-main">
          <div className="doc-item-title">
            <span>{item.title}</span>
            {item.labelName && (
              <LabelChip
                size="sm"
                label={{ name: item.labelName, color: label?.color ?? 'var(--faint)' }}
                style={label ? undefined : { opacity: 0.6 }}
              />
            )}
          </div>
          <div className="doc-item-text">{item.text}</div>
        </div>
      </div>

      <div className="doc-item-evidence">
        {paged.map((e, i) => (
          <button key={i} type="button" className="btn btn-sm doc-page" title={e.quote ? `«${e.quote}»` : undefined} onClick={() => onGoToPage(e.page as number)}>
            p. {e.page}
          </button>
        ))}
        {quoted && (
          <button type="button" className="docs-link" onClick={() => setQuotesShown((v) => !v)}>
            {quotesShown ? 'Ocultar cita' : 'Ver cita'}
          </button>
        )}
        {item.evidence.length === 0 && (
          <span className="doc-item-noevidence">
            <Icon name="warning" size={12} /> Sin evidencia: verificalo
          </span>
        )}
      </div>

      {quotesShown &&
        item.evidence
          .filter((e) => e.quote)
          .map((e, i) => (
            <blockquote key={i} className="muted doc-quote">
              «{e.quote}»{typeof e.page === 'number' && ` (p. ${e.page})`}
            </blockquote>
          ))}

      <div className="doc-item-actions">
        {promptItemKinds.includes(item.kind) && <ApplyButton text="De qué se trata" applied={applied.includes('about')} onClick={() => toPrompt('about')} />}
        {labelItemKinds.includes(item.kind) && <ApplyButton text="Lógica y reglas" applied={applied.includes('rules')} onClick={() => toPrompt('rules')} />}
        {item.kind === 'label' &&
          item.labelName &&
          (label ? (
            <ApplyButton
              text={`Descripción de «${label.name}»`}
              title={`Reemplaza la descripción de «${label.name}»`}
              applied={applied.includes(`label:${label.id}`)}
              onClick={() => toLabel(label.name)}
            />
          ) : (
            <ApplyButton
              text={`Crear «${item.labelName}»`}
              title={`Crea la etiqueta «${item.labelName}» con esta descripción`}
              applied={false}
              onClick={() => toLabel(item.labelName as string)}
            />
          ))}
        <button type="button" className="btn btn-ghost btn-sm btn-icon" title="Copiar con la fuente" aria-label="Copiar con la fuente" onClick={copy}>
          <Icon name="copy" size={13} />
        </button>
      </div>
    </div>
  );
}
