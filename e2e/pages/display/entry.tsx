// Test page of the display filter: the real DisplayFilterDefs and
// applyDisplayToPixels, bundled for headless Chromium by display.test.mjs.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import type { DisplaySettings } from '../../../ui/project/types';
import { DisplayFilterDefs } from '../../../ui/images/components/DisplayFilterDefs';
import { DisplayAdjustmentsButton } from '../../../ui/images/components/DisplayAdjustmentsButton';
import { applyDisplayToPixels, displayFilterCss, displayFilterIdFor } from '../../../ui/images/display';
import { appStore } from '../../../ui/project/appStore';
import { applyTheme, expose, sampleProject, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

let defsRoot: Root | null = null;

/** Draws the filter of `settings` for the use `use` into the page, as images get it, and returns the CSS filter value. */
function renderFilter(settings: DisplaySettings, use: string): string {
  const id = displayFilterIdFor(use, settings);
  const host = document.getElementById('defs')!;
  defsRoot ??= createRoot(host);
  flushSync(() => defsRoot!.render(<DisplayFilterDefs settings={settings} id={id} />));
  return displayFilterCss(settings, id) ?? 'none';
}

/** The pixel loop on an RGBA array, answered as a plain array. */
function mapPixels(rgba: number[], settings: DisplaySettings): number[] {
  return Array.from(applyDisplayToPixels({ data: new Uint8ClampedArray(rgba) }, settings).data);
}

/** The toolbar button with the project's `settings`, in `theme`, for screenshots. */
function mountButton(theme: Theme, settings: DisplaySettings, imageUrl: string): void {
  applyTheme(theme);
  appStore.setState({ project: sampleProject('HeLa', { display: settings }) });
  const host = document.getElementById('toolbar')!;
  host.hidden = false;
  flushSync(() => createRoot(host).render(<DisplayAdjustmentsButton imageUrl={imageUrl} channelNames={['DAPI', 'GFP', 'IP']} />));
}

expose('displayTest', { renderFilter, mapPixels, mountButton });
