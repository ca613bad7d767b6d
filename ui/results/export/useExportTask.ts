// Runs one export at a time for an export button: busy state, figure
// progress, and the toasts of a saved or failed export (a cancelled save
// dialog shows nothing).
import { useCallback, useRef, useState } from 'react';
import { appStore } from '../../project/appStore';
import { exportFailedText } from './exportMenus';

export interface ExportProgress {
  done: number;
  total: number;
}

/** Builds and saves a file, reporting progress; answers whether it was saved. */
export type ExportTask = (onProgress: (done: number, total: number) => void, signal: AbortSignal) => Promise<boolean>;

export function useExportTask() {
  const [busy, setBusy] = useState(false);
  const [progress, setProgress] = useState<ExportProgress | null>(null);
  const running = useRef(false);
  const controller = useRef<AbortController | null>(null);

  const run = useCallback(async (task: ExportTask, savedText: string, notice?: string | null) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setProgress(null);
    const { toast } = appStore.getState();
    try {
      if (notice) toast(notice, 'info');
      controller.current = new AbortController();
      const saved = await task((done, total) => setProgress({ done, total }), controller.current.signal);
      if (saved) toast(savedText, 'ok');
    } catch (err) {
      toast(exportFailedText(err), 'error');
    } finally {
      running.current = false;
      controller.current = null;
      setBusy(false);
      setProgress(null);
    }
  }, []);

  /** Calls the running export off before its next figure. */
  const cancel = useCallback(() => controller.current?.abort(), []);

  return { busy, progress, run, cancel };
}
