// The real detection engine and prices, as the batch runner takes them.

import { costFromUsage, formatUsd, priceForModel } from '../providers/prices';
import type { RunnerEngine } from './batchRunner';
import { buildRunContext, detectImage, prepareImageRequests } from './detectImage';
import { releaseStoredImages } from './requestImages';
import { chooseExampleMarkIds } from './requests';
import { defaultTiling } from './tiling';

export const runnerEngine: RunnerEngine = {
  buildRunContext,
  detectImage,
  prepareImage: prepareImageRequests,
  endRun: releaseStoredImages,
  chooseExampleMarkIds,
  defaultTiling,
  priceForModel,
  costFromUsage,
  formatUsd,
};
