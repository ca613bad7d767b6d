// Test page of a tab that fails to show, bundled for headless Chromium by
// errorView.test.mjs: the project workspace on its Contexto tab over a
// project put into the store without being read (its team notes are a
// number), so the tab fails while the frame around it stands.
// Query: theme=dark|light.
import { createRoot } from 'react-dom/client';
import type { Project } from '../../../ui/project/types';
import { ProjectWorkspace } from '../../../ui/app/ProjectWorkspace';
import { sampleProject, standInStore, themeFromQuery } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();

const project = sampleProject('Viabilidad HeLa', { context: { notes: 5, journal: [] } as unknown as Project['context'] });
standInStore(project, { view: { kind: 'project', tab: 'context' } });

createRoot(document.getElementById('host')!).render(<ProjectWorkspace tab="context" />);
