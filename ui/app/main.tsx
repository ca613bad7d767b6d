// Entry script: moves old storage keys before any other module runs, loads
// the fonts and the style sheet, and mounts the application root over the
// first screen that index.html carries.
import '../shell/beforeStart';
// Registers the image URL cache with the store before the store starts.
import '../images/imageCache';
// Plugs the detection engine into the store's batch runner.
import '../detection/engineLoader';
// Registers the change journal and CONTEXTO.md with the store's saves.
import '../project/contextDocument';
import '../assets/fonts.css';
import '../assets/styles.css';
import { StrictMode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { appStore } from '../project/appStore';
import { afterFirstScreen } from '../shell/afterFirstScreen';
import { markStartup } from '../shell/startupProfile';
import { AppRoot } from './AppRoot';

markStartup('módulos evaluados; se monta la raíz');
const root = document.getElementById('root');
if (root) {
  const app = (
    <StrictMode>
      <AppRoot />
    </StrictMode>
  );
  // index.html carries the sign-in screen, rendered from these components
  // when the interface was built: while nobody is signed in the root takes
  // over its elements as they stand; otherwise it starts from an empty root.
  if (root.firstElementChild && appStore.getState().ready) {
    hydrateRoot(root, app);
  } else {
    root.replaceChildren();
    document.documentElement.removeAttribute('data-signed-in');
    createRoot(root).render(app);
  }
  // Transitions come back once the first screen is on the display.
  void afterFirstScreen().then(() => document.documentElement.removeAttribute('data-starting'));
}
