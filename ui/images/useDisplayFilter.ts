// The open project's display settings as a filter for its images: the
// element to place once in the page and the CSS filter value to give them.
import { createElement, useId, type ReactElement } from 'react';
import { useAppStore } from '../project/appStore';
import type { DisplaySettings } from '../project/types';
import { DisplayFilterDefs } from './components/DisplayFilterDefs';
import { displayFilterCss, displayFilterIdFor } from './display';

export interface DisplayFilter {
  settings: DisplaySettings | undefined;
  defs: ReactElement;
  filter: string | undefined;
}

export function useDisplayFilter(): DisplayFilter {
  const settings = useAppStore((s) => s.project?.display);
  const id = displayFilterIdFor(useId(), settings);
  return {
    settings,
    defs: createElement(DisplayFilterDefs, { settings, id }),
    filter: displayFilterCss(settings, id),
  };
}
