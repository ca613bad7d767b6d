// The root of the interface: starts the store, applies the theme and shows
// the screen for the current state (nothing until start-up has finished,
// only the sign-in screen until someone is signed in).
import { useEffect } from 'react';
import { SignInScreen } from '../account/SignInScreen';
import { appStore } from '../project/appStore';
import { ProjectsScreen } from '../project/ProjectsScreen';
import { EmptyState } from './components/EmptyState';
import type { IconName } from './components/icons';
import { ToastStack } from './components/ToastStack';
import { ProjectWorkspace } from './ProjectWorkspace';
import { PageFrame } from './Sidebar';
import { useResolvedTheme } from './theme';

function NotYetAvailable({ icon, title }: { icon: IconName; title: string }) {
  return (
    <div className="placeholder-screen">
      <EmptyState icon={icon} title={title} body="Esta pantalla todavía no está disponible." />
    </div>
  );
}

function Screen() {
  const user = appStore((s) => s.user);
  const view = appStore((s) => s.view);
  const hasProject = appStore((s) => s.project !== null);
  if (!user) return <SignInScreen />;
  if (view.kind === 'settings') {
    return (
      <PageFrame active="settings">
        <NotYetAvailable icon="settings" title="Configuración" />
      </PageFrame>
    );
  }
  if (view.kind === 'project' && hasProject) return <ProjectWorkspace tab={view.tab} />;
  return <ProjectsScreen />;
}

function Toasts() {
  const toasts = appStore((s) => s.toasts);
  return <ToastStack toasts={toasts} onDismiss={(id) => appStore.getState().dismissToast(id)} />;
}

export function AppRoot() {
  const ready = appStore((s) => s.ready);
  const theme = useResolvedTheme();

  useEffect(() => {
    void appStore.getState().init();
  }, []);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  if (!ready) return null;
  return (
    <>
      <div className="app">
        <div className="app-screen">
          <Screen />
        </div>
      </div>
      <Toasts />
    </>
  );
}
