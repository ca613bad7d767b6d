// "Exportar ejemplos" of the training tab: the hand-marked examples as COCO,
// GeoJSON, ImageJ ROI sets or PNG figures.
import { appStore } from '../../project/appStore';
import type { Project } from '../../project/types';
import { Icon } from '../../shell/components';
import { examplesExportOptions, exportAnnotations } from '../export/annotations';
import { EXAMPLES_SAVED, examplesExportGroups, isReportKind, type ExportKind } from '../export/exportMenus';
import { useExportTask } from '../export/useExportTask';
import { ExportMenu } from './ExportMenu';

export const NO_MARKS_TITLE = 'Marcá células para poder exportarlas';

export function ExportExamplesButton({ project }: { project: Project }) {
  const { busy, run } = useExportTask();
  const hasMarks = project.trainingImages.some((image) => image.marks.length > 0);

  const start = (kind: ExportKind) => {
    if (isReportKind(kind)) return;
    // The project as it is when the export starts, not as it was rendered.
    const current = appStore.getState().project ?? project;
    void run(() => exportAnnotations(kind, examplesExportOptions(current)), EXAMPLES_SAVED);
  };

  return (
    <ExportMenu
      groups={examplesExportGroups}
      onSelect={start}
      trigger={(toggle, open) => (
        <button
          type="button"
          className="btn btn-sm"
          aria-haspopup="menu"
          aria-expanded={open}
          disabled={busy || !hasMarks}
          title={hasMarks ? undefined : NO_MARKS_TITLE}
          onClick={toggle}
        >
          {busy ? <span className="spinner" aria-hidden="true" /> : <Icon name="download" size={14} />}
          Exportar ejemplos
        </button>
      )}
    />
  );
}
