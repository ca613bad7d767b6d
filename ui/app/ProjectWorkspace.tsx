// The frame around an open project: the header with save state, AI provider
// and account menu, the provider-key banner, the tab's screen, and the
// shortcuts that save (mod+S) and switch tabs (mod+1 to mod+6).
import { useEffect, type ReactNode } from 'react';
import { appStore, type ProjectTab } from '../project/appStore';
import { Avatar } from '../account/components/Avatar';
import { DropdownMenu } from '../shell/components/DropdownMenu';
import { EmptyState } from '../shell/components/EmptyState';
import { ErrorBoundary } from '../shell/components/ErrorBoundary';
import type { IconName } from '../shell/components/icons';
import { KeyBanner } from './KeyBanner';
import { hasMod, isEditableTarget } from '../shell/keyboard';
import { ProviderSelector } from './ProviderSelector';
import { SaveIndicator } from './SaveIndicator';
import { Sidebar } from './Sidebar';
import { TrainingTab } from './training/TrainingTab';
import { ResultsTab } from '../results/ResultsTab';
import { AnalysisTab } from './analysis/AnalysisTab';
import { PromptTab } from '../prompt/PromptTab';
import { DocumentsTab } from '../prompt/DocumentsTab';
import { ContextView } from './ContextView';

/** The project tabs in shortcut order (mod+1 … mod+6). */
export const PROJECT_TABS: readonly ProjectTab[] = ['training', 'prompt', 'analysis', 'results', 'documents', 'context'];

const TAB_PLACEHOLDERS: Record<ProjectTab, { caption: string; icon: IconName }> = {
  training: { caption: 'Entrenamiento', icon: 'training' },
  prompt: { caption: 'Prompt', icon: 'prompt' },
  analysis: { caption: 'Análisis', icon: 'analysis' },
  results: { caption: 'Resultados', icon: 'results' },
  documents: { caption: 'Documentos', icon: 'file' },
  context: { caption: 'Contexto', icon: 'history' },
};

/** The tab index for a key press of mod+1 … mod+6, or -1. */
export function tabShortcutIndex(e: Pick<KeyboardEvent, 'key' | 'code' | 'altKey' | 'metaKey' | 'ctrlKey'>): number {
  if (!hasMod(e) || e.altKey) return -1;
  const digit = /^[1-6]$/.test(e.key) ? e.key : /^Digit[1-6]$/.test(e.code) ? e.code.slice(5) : '';
  return digit ? Number(digit) - 1 : -1;
}

function TabBody({ tab }: { tab: ProjectTab }): ReactNode {
  if (tab === 'training') return <TrainingTab />;
  if (tab === 'results') return <ResultsTab />;
  if (tab === 'analysis') return <AnalysisTab />;
  if (tab === 'context') return <ContextView />;
  if (tab === 'prompt') return <PromptTab />;
  if (tab === 'documents') return <DocumentsTab />;
  const { caption, icon } = TAB_PLACEHOLDERS[tab];
  return <EmptyState icon={icon} title={caption} body="Esta sección todavía no está disponible." />;
}

function AccountMenu() {
  const user = appStore((s) => s.user);
  const { go, logout } = appStore.getState();
  return (
    <DropdownMenu
      align="right"
      header={
        <div className="menu-user">
          <strong className="ellipsis">{user?.name || 'Cuenta'}</strong>
          {user?.email && <span className="muted ellipsis">{user.email}</span>}
        </div>
      }
      items={[
        { label: 'Configuración', icon: 'settings', onSelect: () => go({ kind: 'settings', from: 'project' }) },
        { label: 'Todos los proyectos', icon: 'folder', onSelect: () => go({ kind: 'projects' }) },
        'sep',
        { label: 'Cerrar sesión', icon: 'logout', onSelect: () => logout() },
      ]}
      trigger={(toggle, open) => (
        <button type="button" className="btn btn-ghost account-trigger" aria-label="Cuenta" title="Cuenta" aria-haspopup="menu" aria-expanded={open} onClick={toggle}>
          <Avatar user={user} size={24} />
        </button>
      )}
    />
  );
}

export function ProjectWorkspace({ tab }: { tab: ProjectTab }) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!hasMod(e)) return;
      if (e.key === 's' || e.key === 'S') {
        e.preventDefault();
        void appStore.getState().saveNow();
        return;
      }
      const index = tabShortcutIndex(e);
      if (index < 0 || isEditableTarget(e.target)) return;
      e.preventDefault();
      appStore.getState().go({ kind: 'project', tab: PROJECT_TABS[index] });
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className="workspace">
      <Sidebar active={{ kind: 'project', tab }} />
      <main className="workspace-main">
        <header className="workspace-header">
          <SaveIndicator />
          <ProviderSelector />
          <AccountMenu />
        </header>
        <KeyBanner tab={tab} />
        <div className="workspace-body">
          <ErrorBoundary key={tab} what={`la pestaña ${TAB_PLACEHOLDERS[tab].caption}`} back={{ label: 'Volver a proyectos', run: () => appStore.getState().go({ kind: 'projects' }) }}>
            <TabBody tab={tab} />
          </ErrorBoundary>
        </div>
      </main>
    </div>
  );
}
