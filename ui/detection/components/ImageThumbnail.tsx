// A square thumbnail of a stored image, drawn once its URL is ready. It
// shows the small picture the backend makes of the image, and asks for it
// only when the thumbnail comes near the visible area, so a list of hundreds
// of large images reads and decodes only a few small pictures.
import { useRef, type CSSProperties } from 'react';
import { useStoredImageUrl } from '../../images/useStoredImageUrl';
import { useNearViewport } from './useNearViewport';
import './atoms.css';

const THUMBNAIL = { thumbnail: true } as const;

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
  const url = useStoredImageUrl(near ? projectId : undefined, near ? imageId : undefined, THUMBNAIL);
  return (
    <div ref={box} className="thumb" style={{ width: size, height: size, ...style }}>
      {url && <img src={url} alt="" draggable={false} decoding="async" style={{ objectFit: fit }} />}
    </div>
  );
}
