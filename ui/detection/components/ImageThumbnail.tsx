// A square thumbnail of a stored image, drawn once its URL is ready. The
// image is read only when the thumbnail comes near the visible area, so a
// list of hundreds of images reads and decodes only those that show.
import { useRef, type CSSProperties } from 'react';
import { useStoredImageUrl } from '../useStoredImageUrl';
import { useNearViewport } from './useNearViewport';
import './atoms.css';

export interface ImageThumbnailProps {
  projectId: string | undefined;
  imageId: string | undefined;
  size?: number | string;
  style?: CSSProperties;
  fit?: CSSProperties['objectFit'];
}

export function ImageThumbnail({ projectId, imageId, size = 40, style, fit = 'cover' }: ImageThumbnailProps) {
  const box = useRef<HTMLDivElement>(null);
  const near = useNearViewport(box);
  const url = useStoredImageUrl(near ? projectId : undefined, near ? imageId : undefined);
  return (
    <div ref={box} className="thumb" style={{ width: size, height: size, ...style }}>
      {url && <img src={url} alt="" draggable={false} decoding="async" style={{ objectFit: fit }} />}
    </div>
  );
}
