// The store's session and account: who is signed in, the settings kept in
// the browser storage, the state of each provider's API key and its models,
// and whether the computer is online. `init` starts the store once the page
// has mounted.

import { checkSession, readSession, signOut } from './accounts';
import { PROVIDER_IDS, type ProviderId } from '../providers/catalog';
import { listProviderModels, setModelFallbackListener } from '../providers/client';
import { toProviderError } from '../providers/errors';
import { pickModel } from '../providers/models';
import { afterFirstScreen } from '../shell/afterFirstScreen';
import { keyService, storageService } from '../shell/services';
import { markStartup } from '../shell/startupProfile';
import type { Autosave } from './projectSlice';
import { SETTINGS_KEY, loadSettings, type Settings } from './settings';
import { imageCacheHooks } from './storeHooks';
import type { KeyStatus, SessionSlice, StoreGet, StoreSet } from './storeTypes';
import { errorText } from './toastSlice';

const RUN_ACTIVE_LOGOUT = 'Hay un análisis en curso: pausalo antes de cerrar sesión';

export function createSessionSlice(set: StoreSet, get: StoreGet, autosave: Autosave): SessionSlice {
  const { detachOpen, installCloseListeners, setLastSaved } = autosave;
  let initStarted = false;

  function persistSettings(settings: Settings): void {
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch (err) {
      console.error('No se pudo guardar la configuración:', err);
    }
  }

  function setKeyStatus(provider: ProviderId, status: KeyStatus): void {
    set((s) => ({ keyStatus: { ...s.keyStatus, [provider]: status } }));
  }

  return {
    // Nobody signed in: the first screen (sign-in) needs nothing that `init`
    // waits for, so the root shows it on its first render.
    ready: readSession() === null,
    user: null,
    settings: loadSettings(),
    keyStatus: { gemini: 'unknown', openai: 'unknown', anthropic: 'unknown' },
    keyError: {},
    availableModels: {},
    online: typeof navigator === 'undefined' ? true : navigator.onLine,

    async init() {
      if (initStarted) return;
      initStarted = true;
      const sessionUser = readSession();
      // Nobody is signed in: the sign-in screen needs nothing of what
      // follows, so it is shown at once instead of after the projects folder.
      if (!sessionUser) {
        markStartup('store lista');
        set({ user: null, ready: true });
      }
      let settings = get().settings;
      if (settings.projectsDir === '') {
        try {
          const dir = await storageService.defaultProjectsDir();
          settings = { ...settings, projectsDir: dir };
          persistSettings(settings);
        } catch (err) {
          set({ settings, user: readSession(), ready: true });
          get().toast(
            `No se pudo crear la carpeta de proyectos (${errorText(err)}). Elegí una en Configuración → Almacenamiento.`,
            'error',
          );
          return;
        }
      }
      imageCacheHooks.setRoot(settings.projectsDir);
      window.addEventListener('online', () => set({ online: true }));
      window.addEventListener('offline', () => set({ online: false }));
      installCloseListeners();
      if (sessionUser) {
        markStartup('store lista');
        set({ settings, user: sessionUser, ready: true });
      } else {
        // Whoever signed in meanwhile stays signed in.
        set({ settings, ready: true });
      }

      void checkSession()
        .then((result) => {
          const user = get().user;
          if (result !== 'expired' || !user?.server || !sessionUser) return;
          if (user.email !== sessionUser.email || user.server !== sessionUser.server) return;
          if (user.offline) {
            get().toast('Volvió la conexión: entrá de nuevo una vez para renovar tu cuenta en el servidor.', 'info');
          } else {
            get().toast(
              'Tu sesión en el servidor de cuentas venció o se cerró en otro equipo. Iniciá sesión de nuevo.',
              'error',
            );
          }
          get().logout();
        })
        .catch((err: unknown) => console.error(err));

      setModelFallbackListener((provider, oldModel, newModel) => {
        const models = get().settings.models;
        if (models[provider] === oldModel) get().setSettings({ models: { ...models, [provider]: newModel } });
        const open = get().project;
        if (open && open.provider === provider && open.model === oldModel) {
          get().updateProject((p) => ({ ...p, model: newModel }));
        }
        get().toast(`El modelo ${oldModel} ya no está disponible: se usa ${newModel}`, 'info');
      });

      // The sign-in screen shows neither the projects nor the keys: they are
      // read once it is on the display (the key store may have to start).
      if (!sessionUser) await afterFirstScreen();
      await Promise.all([get().loadSummaries(), get().refreshKeyStatus()]);
      if (typeof navigator === 'undefined' || navigator.onLine) {
        for (const provider of PROVIDER_IDS) {
          if (get().keyStatus[provider] === 'unknown') void get().testKey(provider);
        }
      }
    },

    setUser(user) {
      set({ user });
      if (user) void get().loadSummaries();
    },

    logout() {
      if (get().runner.active) {
        get().toast(RUN_ACTIVE_LOGOUT, 'error');
        return;
      }
      // The open project's unsaved edits are written in the background,
      // still in the name of the user who made them.
      detachOpen();
      signOut();
      setLastSaved(null);
      set({ user: null, project: null, save: { status: 'saved' }, view: { kind: 'projects' } });
    },

    setSettings(patch) {
      const changesFolder = typeof patch.projectsDir === 'string' && patch.projectsDir !== '';
      // Unsaved edits stay bound to the folder they belong to.
      if (changesFolder) detachOpen();
      const settings = { ...get().settings, ...patch } as Settings;
      persistSettings(settings);
      set({ settings });
      if (changesFolder) {
        imageCacheHooks.setRoot(settings.projectsDir);
        setLastSaved(null);
        set({ project: null, save: { status: 'saved' } });
        void get().loadSummaries();
      }
    },

    async refreshKeyStatus(provider) {
      for (const p of provider ? [provider] : PROVIDER_IDS) {
        let has = false;
        try {
          has = await keyService.has(p);
        } catch {
          has = false;
        }
        const current = get().keyStatus[p];
        setKeyStatus(p, has ? (current === 'valid' || current === 'invalid' ? current : 'unknown') : 'missing');
      }
    },

    async testKey(provider, key) {
      set((s) => {
        const keyError = { ...s.keyError };
        delete keyError[provider];
        return { keyStatus: { ...s.keyStatus, [provider]: 'checking' }, keyError };
      });
      try {
        const models = await listProviderModels(provider, key);
        set((s) => ({
          keyStatus: { ...s.keyStatus, [provider]: 'valid' },
          availableModels: { ...s.availableModels, [provider]: models },
        }));
        const chosen = get().settings.models[provider];
        if (models.length > 0 && !models.includes(chosen)) {
          const picked = pickModel(provider, models);
          if (picked) get().setSettings({ models: { ...get().settings.models, [provider]: picked } });
        }
        return true;
      } catch (err) {
        const error = toProviderError(err);
        const status: KeyStatus = error.code === 'OFFLINE' ? 'offline' : error.code === 'NO_KEY' ? 'missing' : 'invalid';
        set((s) => ({
          keyStatus: { ...s.keyStatus, [provider]: status },
          keyError: { ...s.keyError, [provider]: error.message },
        }));
        return false;
      }
    },
  };
}
