// "Enviar a entrenamiento" in the image editor: one send at a time, the
// toast with "Ver en Entrenamiento" on success and the error toast on a
// failure (the project then stays as it was).
import { useRef, useState } from 'react';
import { appStore } from '../project/appStore';
import { makeId } from '../project/model';
import { storageService } from '../shell/services';
import { sendFailedText, sendImageToTraining, sentText } from './sendToTraining';

export function useEditorSend(analysisId: string, imageId: string, imageName: string) {
  const [sending, setSending] = useState(false);
  // Guards a second send before the busy state has rendered the button disabled.
  const busy = useRef(false);

  const send = async () => {
    if (busy.current) return;
    busy.current = true;
    setSending(true);
    const s = appStore.getState();
    try {
      const outcome = await sendImageToTraining(
        {
          project: () => appStore.getState().project,
          updateProject: (fn) => appStore.getState().updateProject(fn),
          projectsDir: () => appStore.getState().settings.projectsDir,
          copyImage: (...args) => storageService.copyImage(...args),
          makeId,
          now: () => Date.now(),
        },
        analysisId,
        imageId,
      );
      if (outcome.ok) {
        s.toast(sentText(imageName, outcome.marks), 'ok', {
          label: 'Ver en Entrenamiento',
          run: () => appStore.getState().go({ kind: 'project', tab: 'training' }, { trainingImageId: outcome.trainingImageId, trainingView: 'anotar' }),
        });
      } else {
        s.toast(sendFailedText(outcome.error), 'error');
      }
    } finally {
      busy.current = false;
      setSending(false);
    }
  };

  return { sending, send };
}
