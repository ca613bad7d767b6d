// An analysed image's status as a list shows it: its badge, or, for an image
// whose detection left something out, the mark that says so with its texts.
import type { AnalysisImage } from '../../project/types';
import { imageIssues } from '../imageIssues';
import { ImageStatusBadge } from './ImageStatusBadge';
import { IssueMark } from './IssueMark';

export interface ImageStatusProps {
  image: Pick<AnalysisImage, 'status' | 'error' | 'issues'>;
  compact?: boolean;
}

export function ImageStatus({ image, compact = false }: ImageStatusProps) {
  const issues = imageIssues(image);
  if (issues.length > 0) return <IssueMark issues={issues} compact={compact} />;
  return <ImageStatusBadge status={image.status} compact={compact} title={image.error} />;
}
