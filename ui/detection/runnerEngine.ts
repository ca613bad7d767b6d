// The real detection engine and prices, as the batch runner takes them.

import { costFromUsage, formatUsd, priceForModel } from '../project/prices';
import type { RunnerEngine } from '../project/batchRunner';
import { buildRunContext, detectImage, prepareImageRequests } from './detectImage';
import { releaseStoredImages } from './requestImages';
import { chooseExampleMarkIds } from './requests';
import { defaultTiling } from '../project/tiling';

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
