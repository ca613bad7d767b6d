// Imported first by the page's entry script: work that must happen before any
// other module runs (the store reads the settings when it is created).
import { moveLegacyStorageKeys } from './legacyStorage';
import { markStartup } from './startupProfile';

markStartup('primer módulo evaluado');
moveLegacyStorageKeys();
