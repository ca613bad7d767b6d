// Rewrites a project's context document (CONTEXTO.md) after it was saved.

import { storageService } from '../shell/services';
import { saveHooks } from './storeHooks';
import type { Project } from './types';

/** Sends the document without waiting; a failure is only printed. */
export function writeContextFile(root: string, project: Project): void {
  let text: string | undefined;
  try {
    text = saveHooks.contextDocument(project);
  } catch (err) {
    console.error('CONTEXTO.md:', err);
    return;
  }
  if (text === undefined) return;
  storageService.writeContext(root, project.id, text).catch((err: unknown) => console.error('CONTEXTO.md:', err));
}
