// The display adjustment as the backend applies it to the images it makes
// for the AI: the page's own tables (each channel's levels and gamma, the
// colour map's entries, the weights of the mean it reads, inversion), so
// the backend runs the same pixel loop on the same numbers.

import { channelAt, channelTable, channelWeights, colorMapById, colorMapTable, isNeutralDisplay } from '../images/display';
import type { DisplaySettings } from '../project/types';

export interface DisplayTables {
  /** Per channel, its 256 outputs in 0..1. */
  tables: [number[], number[], number[]];
  /** Per output component, the colour map's entries; null without a map. */
  map: [number[], number[], number[]] | null;
  weights: [number, number, number];
  invert: boolean;
}

const made = new WeakMap<DisplaySettings, DisplayTables | null>();

/** The tables of `settings`; null when they change nothing. Made once per settings object. */
export function displayTables(settings: DisplaySettings | null | undefined): DisplayTables | null {
  if (!settings || isNeutralDisplay(settings)) return null;
  const known = made.get(settings);
  if (known !== undefined) return known;
  const map = colorMapById(settings.lut);
  const tables: DisplayTables = {
    tables: [0, 1, 2].map((i) => Array.from(channelTable(channelAt(settings, i)))) as DisplayTables['tables'],
    map: map ? colorMapTable(map) : null,
    weights: channelWeights(settings),
    invert: settings.invert,
  };
  made.set(settings, tables);
  return tables;
}
