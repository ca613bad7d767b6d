// The root of the interface: starts the store, applies the theme and shows
// the screen for the current state (nothing until start-up has finished,
// only the sign-in screen until someone is signed in).
import { lazy, Suspense, useEffect, type ComponentType } from 'react';
import { SignInScreen } from '../account/SignInScreen';
import { appStore, errorText } from '../project/appStore';
import { afterFirstScreen } from '../shell/afterFirstScreen';
import { ErrorBoundary } from '../shell/components/ErrorBoundary';
import { ToastStack } from '../shell/components/ToastStack';
import { DonateDialog } from './DonationDialog';
import { MenuBar } from './MenuBar';
import { markStartup, reportStartupProfile } from '../shell/startupProfile';
import { useResolvedTheme, useWindowTheme } from './useResolvedTheme';
import { UpdateDialog } from './UpdateDialog';

// The screens after sign-in come in scripts of their own, so the sign-in
// screen (the first a new user sees) does not wait for their code; they are
// fetched as soon as the first screen is on the display.
// A screen whose code has arrived shows at once; before that it suspends
// until the code is there.
function lazyScreen<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loaded: ComponentType<P> | undefined;
  let pending: Promise<ComponentType<P>> | undefined;
  const preload = () =>
    (pending ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  const Suspended = lazy(() => preload().then((component) => ({ default: component })));
  function Screen(props: P) {
    const Shown = loaded ?? Suspended;
    return <Shown {...props} />;
  }
  return { Screen, preload };
}

const settingsScreen = lazyScreen(() => import('./SettingsScreen').then((m) => m.SettingsScreen));
const projectsScreen = lazyScreen(() => import('./ProjectsScreen').then((m) => m.ProjectsScreen));
const workspace = lazyScreen(() => import('./ProjectWorkspace').then((m) => m.ProjectWorkspace));
const SettingsScreen = settingsScreen.Screen;
const ProjectsScreen = projectsScreen.Screen;
const ProjectWorkspace = workspace.Screen;

/** Fetches the code of every screen after sign-in. */
export async function preloadScreens(): Promise<void> {
  await Promise.all([projectsScreen.preload(), workspace.preload(), settingsScreen.preload()]);
}

function Screen() {
  const user = appStore((s) => s.user);
  const view = appStore((s) => s.view);
  const hasProject = appStore((s) => s.project !== null);
  if (!user) return <SignInScreen />;
  if (view.kind === 'settings') return <SettingsScreen />;
  if (view.kind === 'project' && hasProject) return <ProjectWorkspace tab={view.tab} />;
  return <ProjectsScreen />;
}

/** Which screen is shown, for its error boundary: a new screen starts afresh. */
function useScreenName(): 'signin' | 'settings' | 'project' | 'projects' {
  const user = appStore((s) => s.user);
  const view = appStore((s) => s.view);
  const hasProject = appStore((s) => s.project !== null);
  if (!user) return 'signin';
  if (view.kind === 'settings') return 'settings';
  if (view.kind === 'project' && hasProject) return 'project';
  return 'projects';
}

const SCREEN_NAMES = {
  signin: 'la pantalla de ingreso',
  settings: 'Configuración',
  project: 'el proyecto',
  projects: 'la lista de proyectos',
} as const;

export const BACK_TO_PROJECTS = 'Volver a proyectos';

export function backToProjects(): void {
  appStore.getState().go({ kind: 'projects' });
}

function GuardedScreen() {
  const name = useScreenName();
  const back = name === 'settings' || name === 'project' ? { label: BACK_TO_PROJECTS, run: backToProjects } : undefined;
  return (
    <ErrorBoundary key={name} what={SCREEN_NAMES[name]} back={back}>
      <Suspense fallback={null}>
        <Screen />
      </Suspense>
    </ErrorBoundary>
  );
}

/** A promise that failed with nobody waiting for it: shown as an error notification. */
export function rejectionText(reason: unknown): string {
  return `Ocurrió un error inesperado: ${errorText(reason)}`;
}

function useRejectionToasts(): void {
  useEffect(() => {
    const onRejection = (event: PromiseRejectionEvent) => {
      const text = rejectionText(event.reason);
      const state = appStore.getState();
      // A burst of the same failure is shown once.
      if (state.toasts.some((t) => t.text === text)) return;
      state.toast(text, 'error');
    };
    window.addEventListener('unhandledrejection', onRejection);
    return () => window.removeEventListener('unhandledrejection', onRejection);
  }, []);
}

function Toasts() {
  const toasts = appStore((s) => s.toasts);
  // No stack without a notification: the first screen's markup, rendered at
  // build time where there is no document to portal into, has none either.
  if (toasts.length === 0) return null;
  return <ToastStack toasts={toasts} onDismiss={(id) => appStore.getState().dismissToast(id)} />;
}

export function AppRoot() {
  const ready = appStore((s) => s.ready);
  const theme = useResolvedTheme();
  const themeSetting = appStore((s) => s.settings.theme);
  useWindowTheme(themeSetting, theme);
  useRejectionToasts();

  useEffect(() => {
    markStartup('raíz montada; empieza init');
    void appStore.getState().init();
  }, []);

  useEffect(() => {
    if (!ready) return;
    markStartup('primera pantalla armada');
    reportStartupProfile();
    afterFirstScreen()
      .then(preloadScreens)
      .catch((err: unknown) => console.error(err));
  }, [ready]);

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  if (!ready) return null;
  return (
    <>
      <div className="app">
        <ErrorBoundary silent>
          <MenuBar />
        </ErrorBoundary>
        <div className="app-screen">
          <GuardedScreen />
        </div>
      </div>
      <ErrorBoundary silent>
        <DonateDialog />
      </ErrorBoundary>
      <ErrorBoundary silent>
        <UpdateDialog />
      </ErrorBoundary>
      <ErrorBoundary silent>
        <Toasts />
      </ErrorBoundary>
    </>
  );
}
