// A square thumbnail of a stored image, drawn once its URL is ready.
import type { CSSProperties } from 'react';
import { useStoredImageUrl } from '../useStoredImageUrl';
import './atoms.css';

export interface ImageThumbnailProps {
  projectId: string | undefined;
  imageId: string | undefined;
  size?: number | string;
  style?: CSSProperties;
  fit?: CSSProperties['objectFit'];
}

export function ImageThumbnail({ projectId, imageId, size = 40, style, fit = 'cover' }: ImageThumbnailProps) {
  const url = useStoredImageUrl(projectId, imageId);
  return (
    <div className="thumb" style={{ width: size, height: size, ...style }}>
      {url && <img src={url} alt="" draggable={false} style={{ objectFit: fit }} />}
    </div>
  );
}
