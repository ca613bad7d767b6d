// The "Entrenamiento" tab: training images, labels and hand-marked example
// cells, in two views, "Anotar" (the annotation workspace) and "Ejemplos"
// (the gallery of example crops). The view, selection, tool and active
// label live while the tab is shown; the store's focus can name an image or
// a view to open.
import { useEffect, useState } from 'react';
import { appStore } from '../../project/appStore';
import { countTrainingMarks } from '../../project/model';
import { formatInt } from '../../shell/format';
import { CalibrationButton } from '../../images/components/CalibrationButton';
import { ExportExamplesButton } from '../../results/components/AnnotationExportExamples';
import { ExamplesGallery } from '../../review/components/ExamplesGallery';
import { AnnotateView } from '../../review/components/TrainingWorkspace';
import type { TrainingTool } from '../../review/components/TrainingWorkspaceToolbar';
import '../../review/components/TrainingWorkspace.css';

export type TrainingView = 'anotar' | 'ejemplos';

export function TrainingTab() {
  const project = appStore((s) => s.project);
  const focus = appStore((s) => s.focus);
  const [view, setView] = useState<TrainingView>('anotar');
  const [imageId, setImageId] = useState<string | null>(null);
  const [markId, setMarkId] = useState<string | null>(null);
  const [tool, setTool] = useState<TrainingTool>('rect');
  const [labelId, setLabelId] = useState<string | null>(null);

  useEffect(() => {
    if (!focus.trainingImageId && !focus.trainingView) return;
    if (focus.trainingImageId) {
      setImageId(focus.trainingImageId);
      setMarkId(null);
    }
    if (focus.trainingView) setView(focus.trainingView);
    appStore.getState().clearFocus();
  }, [focus]);

  if (!project) return null;
  const images = project.trainingImages;
  const image = images.find((i) => i.id === imageId) ?? images[0] ?? null;
  const activeLabelId = project.labels.some((l) => l.id === labelId) ? labelId : (project.labels[0]?.id ?? null);

  const selectImage = (id: string) => {
    if (id !== image?.id) setMarkId(null);
    setImageId(id);
  };

  return (
    <div className="training-tab">
      <div className="training-head">
        <h1 className="training-title">Entrenamiento</h1>
        <div className="tabs training-tabs" role="tablist">
          <button type="button" role="tab" className="tab" aria-selected={view === 'anotar'} onClick={() => setView('anotar')}>
            Anotar
          </button>
          <button type="button" role="tab" className="tab" aria-selected={view === 'ejemplos'} onClick={() => setView('ejemplos')}>
            Ejemplos <span className="num muted">{formatInt(countTrainingMarks(project))}</span>
          </button>
        </div>
        <span style={{ flex: 1 }} />
        <CalibrationButton image={image} scope={{ kind: 'training' }} />
        <ExportExamplesButton project={project} />
      </div>
      <div className="training-body">
        {view === 'anotar' ? (
          <AnnotateView
            image={image}
            onSelectImage={selectImage}
            selectedMarkId={markId}
            onSelectMark={setMarkId}
            tool={tool}
            onTool={setTool}
            activeLabelId={activeLabelId}
            onActiveLabel={setLabelId}
          />
        ) : (
          <ExamplesGallery
            onOpenMark={(openImage, openMark) => {
              setImageId(openImage);
              setMarkId(openMark);
              setTool('select');
              setView('anotar');
            }}
          />
        )}
      </div>
    </div>
  );
}
