// Test page of the settings screen under the menu bar, bundled for headless
// Chromium by settings.test.mjs: opened from an open project (so with its
// "Volver a" button), with a Gemini key already stored in memory for the
// page's life. Query: theme=dark|light.
import { createRoot } from 'react-dom/client';
import { SettingsScreen } from '../../../ui/app/SettingsScreen';
import { appStore } from '../../../ui/project/appStore';
import { keyService } from '../../../ui/shell/services';
import { MenuBar } from '../../../ui/app/MenuBar';
import { expose, sampleProject, standInStore, themeFromQuery } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

themeFromQuery();

async function start() {
  await keyService.set('gemini', 'AIza-guardada');
  standInStore(sampleProject('Conteo HeLa', { id: 'p_settings' }), {
    view: { kind: 'project', tab: 'results' },
    focus: { analysisId: 'a_1' },
    keyStatus: { gemini: 'valid', openai: 'missing', anthropic: 'missing' },
    availableModels: { gemini: ['gemini-3.8-flash', 'gemini-3.5-flash-lite'] },
  });
  appStore.getState().go({ kind: 'settings', from: 'project' });
  createRoot(document.getElementById('host')!).render(
    <div className="app">
      <MenuBar />
      <div className="app-screen">
        <SettingsScreen />
      </div>
    </div>,
  );
  expose('settingsTest', {
    view: () => appStore.getState().view,
    focus: () => appStore.getState().focus,
    toasts: () => appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`),
  });
}

void start();
