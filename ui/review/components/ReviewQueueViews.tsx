// The two views of a detection in the review queue: a square zoomed crop
// around it and the whole image with the detection in place. Neither cuts
// nor re-encodes anything: both draw the stored image's cached object URL
// as a scaled and shifted background of a fixed-size box.
import type { CSSProperties } from 'react';
import { useStoredImageUrl } from '../../images/useStoredImageUrl';
import { contextBox, cropView, type QueueItem } from '../reviewQueue';
import './ReviewQueue.css';

const DARK_RING = '0 0 0 1px rgba(0, 0, 0, 0.55)';

export interface DetectionCropProps {
  projectId: string | undefined;
  item: QueueItem;
  /** The label's colour, "#fff" when the label is missing. */
  color: string;
  /** CSS filter value of the project's display settings. */
  filter: string | undefined;
  size: number;
  thin?: boolean;
}

export function DetectionCrop({ projectId, item, color, filter, size, thin = false }: DetectionCropProps) {
  const url = useStoredImageUrl(projectId, item.image.id);
  const { detection, image } = item;
  const view = cropView(image.width, image.height, detection, size);
  const line = thin ? 1 : 2;
  const imageStyle: CSSProperties = {
    backgroundImage: url ? `url("${url}")` : undefined,
    backgroundSize: `${view.imageWidth}px ${view.imageHeight}px`,
    backgroundPosition: `${view.offsetX}px ${view.offsetY}px`,
    imageRendering: view.pixelated ? 'pixelated' : undefined,
    filter,
  };
  return (
    <div className="rq-crop" style={{ width: size, height: size }}>
      <div className="rq-crop-image" style={imageStyle} />
      <div
        className="rq-outline"
        style={{
          left: view.box.left - line,
          top: view.box.top - line,
          width: view.box.width,
          height: view.box.height,
          border: `${line}px ${detection.source === 'manual' ? 'dashed' : 'solid'} ${color}`,
          borderRadius: detection.shape === 'ellipse' ? '50%' : 2,
          boxShadow: `${DARK_RING}, inset ${DARK_RING}`,
        }}
      />
    </div>
  );
}

export interface DetectionInContextProps {
  projectId: string | undefined;
  item: QueueItem;
  color: string;
  filter: string | undefined;
  /** The column's width in pixels. */
  width: number;
}

/** The whole image fits a column: its display version holds pixels enough. */
const DISPLAY_VERSION = { display: true } as const;

export function DetectionInContext({ projectId, item, color, filter, width }: DetectionInContextProps) {
  const url = useStoredImageUrl(projectId, item.image.id, DISPLAY_VERSION);
  const { image, detection } = item;
  const height = image.width > 0 ? (width * image.height) / image.width : width;
  const box = contextBox(image.width, image.height, detection, width);
  return (
    <div className="rq-context" style={{ width, height }}>
      <div className="rq-crop-image" style={{ backgroundImage: url ? `url("${url}")` : undefined, backgroundSize: '100% 100%', filter }} />
      <div
        className="rq-context-box"
        style={{
          left: box.left,
          top: box.top,
          width: box.width,
          height: box.height,
          border: `1.5px solid ${color}`,
          boxShadow: `${DARK_RING}, 0 0 0 9999px rgba(0, 0, 0, 0.25)`,
        }}
      />
    </div>
  );
}
