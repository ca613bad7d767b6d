// Every recorded correction of the analysis, newest first, filtered by
// action and shown 200 at a time; a row whose image still exists opens it.
import { useMemo, useState } from 'react';
import type { Analysis } from '../../project/types';
import { Icon } from '../../shell/components';
import { formatDateTime, MISSING, pluralize } from '../../shell/format';
import { auditChangeText } from '../../detection/analysisRecords';
import { auditActionText, auditPageSize, auditView, lockedText, moreEntriesText } from '../resultsTab';
import { SectionCard } from './charts';

export interface AuditLogSectionProps {
  analysis: Analysis;
  onOpenImage: (imageId: string) => void;
}

export function AuditLogSection({ analysis, onOpenImage }: AuditLogSectionProps) {
  const [filter, setFilter] = useState('');
  const [limit, setLimit] = useState(auditPageSize);
  const view = useMemo(() => auditView(analysis.audit, filter, limit), [analysis.audit, filter, limit]);
  const names = useMemo(() => new Map(analysis.images.map((i) => [i.id, i.name])), [analysis.images]);
  const count = analysis.audit?.length ?? 0;
  const detail = analysis.locked ? (
    <span className="results-locked">
      <Icon name="lock" size={12} /> {lockedText(analysis.locked)}
    </span>
  ) : (
    pluralize(count, 'entrada', 'entradas')
  );
  const actions =
    count > 0 ? (
      <select className="select results-audit-filter" aria-label="Filtrar por acción" value={filter} onChange={(e) => setFilter(e.target.value)}>
        <option value="">Todas las acciones</option>
        {view.actions.map((a) => (
          <option key={a} value={a}>
            {auditActionText(a)}
          </option>
        ))}
      </select>
    ) : null;

  return (
    <SectionCard title="Registro de cambios" detail={detail} actions={actions}>
      {count === 0 ? (
        <p className="results-line muted">
          Sin correcciones manuales. Cada cambio que hagas al revisar las imágenes queda registrado acá con fecha y usuario.
        </p>
      ) : (
        <>
          <div className="table-x">
            <table className="table">
              <thead>
                <tr>
                  <th>Fecha</th>
                  <th>Usuario</th>
                  <th>Acción</th>
                  <th>Imagen</th>
                  <th>Detalle</th>
                </tr>
              </thead>
              <tbody>
                {view.shown.map((entry, i) => {
                  const name = entry.imageId !== undefined ? names.get(entry.imageId) : undefined;
                  const opens = name !== undefined;
                  return (
                    <tr
                      key={i}
                      className={opens ? 'clickable' : undefined}
                      onClick={opens ? () => onOpenImage(entry.imageId!) : undefined}
                    >
                      <td className="num">{formatDateTime(entry.at)}</td>
                      <td>{entry.user}</td>
                      <td>{auditActionText(entry.action)}</td>
                      <td className={name === undefined && entry.imageId ? 'faint' : undefined}>
                        {entry.imageId === undefined ? MISSING : (name ?? 'imagen eliminada')}
                      </td>
                      <td className="wrap">{auditChangeText(entry) || MISSING}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          {view.remaining > 0 && (
            <button type="button" className="btn btn-sm results-more" onClick={() => setLimit((l) => l + auditPageSize)}>
              {moreEntriesText(view.remaining)}
            </button>
          )}
        </>
      )}
    </SectionCard>
  );
}
