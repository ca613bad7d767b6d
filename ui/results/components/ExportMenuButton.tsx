// "Exportar" in the results tab's header: reports (CSV, Excel, PDF) of the
// shown analysis, its detections as annotations, and figures with the
// detections drawn on each image.
import { appStore } from '../../project/appStore';
import type { Project } from '../../project/types';
import { Icon } from '../../shell/components';
import { analysisExportOptions, exportAnnotations } from '../export/annotations';
import { exportSavedText, exportProgressText, figureNoticeText, isReportKind, resultsExportGroups, type ExportKind } from '../export/exportMenus';
import { exportResults } from '../export/exportResults';
import { useExportTask } from '../export/useExportTask';
import type { AnalysisStats } from '../../project/metrics';
import { ExportMenu } from './ExportMenu';

export interface ResultsExportButtonProps {
  project: Project;
  statistics: AnalysisStats;
}

export function ResultsExportButton({ project, statistics }: ResultsExportButtonProps) {
  const { busy, progress, run, cancel } = useExportTask();

  const start = (kind: ExportKind) => {
    if (isReportKind(kind)) {
      // Prices are read when the export starts, so a price edited since the
      // tab opened is the one the report uses.
      const prices = appStore.getState().settings.prices;
      void run(() => exportResults(kind, project, statistics, { prices }), exportSavedText(kind));
      return;
    }
    const options = analysisExportOptions(project, statistics);
    void run(
      (onProgress, signal) => exportAnnotations(kind, { ...options, onProgress, signal }),
      exportSavedText(kind),
      figureNoticeText(kind, options.images.length),
    );
  };

  const menu = (
    <ExportMenu
      groups={resultsExportGroups}
      onSelect={start}
      trigger={(toggle, open) => (
        <button
          type="button"
          className="btn btn-primary export-button"
          aria-haspopup="menu"
          aria-expanded={open}
          aria-busy={busy}
          disabled={busy}
          onClick={toggle}
        >
          {busy ? <span className="spinner" aria-hidden="true" /> : <Icon name="download" size={14} />}
          {progress ? exportProgressText(progress.done, progress.total) : 'Exportar'}
          <Icon name="chevronDown" size={13} className="export-button-chevron" />
        </button>
      )}
    />
  );

  if (!progress) return menu;
  return (
    <span className="export-progress" role="status">
      {menu}
      <button type="button" className="btn btn-sm" onClick={cancel}>
        Cancelar
      </button>
    </span>
  );
}
