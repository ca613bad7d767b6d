// The root of the interface: starts the store, applies the theme and shows
// the screen for the current state (nothing until start-up has finished,
// only the sign-in screen until someone is signed in).
import { useEffect } from 'react';
import { SettingsScreen } from '../account/SettingsScreen';
import { SignInScreen } from '../account/SignInScreen';
import { appStore } from '../project/appStore';
import { ProjectsScreen } from '../project/ProjectsScreen';
import { ToastStack } from './components/ToastStack';
import { DonateDialog } from './DonationDialog';
import { MenuBar } from './MenuBar';
import { ProjectWorkspace } from './ProjectWorkspace';
import { useResolvedTheme } from './theme';
import { UpdateDialog } from './UpdateDialog';

function Screen() {
  const user = appStore((s) => s.user);
  const view = appStore((s) => s.view);
  const hasProject = appStore((s) => s.project !== null);
  if (!user) return <SignInScreen />;
  if (view.kind === 'settings') return <SettingsScreen />;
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
        <MenuBar />
        <div className="app-screen">
          <Screen />
        </div>
      </div>
      <DonateDialog />
      <UpdateDialog />
      <Toasts />
    </>
  );
}
