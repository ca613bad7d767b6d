// Entry script: moves old storage keys before any other module runs, loads
// the fonts and the style sheet, and mounts the application root.
import '../shell/beforeStart';
// Registers the image URL cache with the store before the store starts.
import '../images/imageCache';
// Registers the change journal and CONTEXTO.md with the store's saves.
import '../project/contextDocument';
import '../assets/fonts.css';
import '../assets/styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { markStartup } from '../shell/startupProfile';
import { AppRoot } from './AppRoot';

markStartup('módulos evaluados; se monta la raíz');
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  );
}
