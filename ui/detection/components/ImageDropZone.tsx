// A zone that takes image files: a click opens the file picker, files or
// folders dropped on it are added too (unless an enclosing element takes
// the drops, `dropTarget` false). Shows `busy` (an import's progress, say)
// in place of its content while given.
import type { CSSProperties, ReactNode } from 'react';
import type { ImageSource } from '../../images/importImages';
import { pickImageFiles } from './pickImageFiles';
import { useFileDrop } from './useFileDrop';
import './atoms.css';

export interface ImageDropZoneProps {
  onSources: (sources: ImageSource[]) => void;
  title?: string;
  hint?: string;
  style?: CSSProperties;
  busy?: ReactNode;
  children?: ReactNode;
  /** False when an enclosing element is the drop target, so a drop is taken once. */
  dropTarget?: boolean;
}

export function ImageDropZone({
  onSources,
  title = 'Agregar imágenes',
  hint = 'o arrastrá archivos acá',
  style,
  busy,
  children,
  dropTarget = true,
}: ImageDropZoneProps) {
  const { over, handlers } = useFileDrop(onSources);
  const pick = async () => {
    try {
      const sources = await pickImageFiles();
      if (sources.length > 0) onSources(sources);
    } catch (err) {
      console.error('No se pudo abrir el selector de archivos:', err);
    }
  };
  return (
    <button type="button" className={over ? 'dropzone over' : 'dropzone'} style={style} onClick={() => void pick()} {...(dropTarget ? handlers : {})}>
      {busy ?? (
        <>
          {children}
          <span className="dropzone-title">{title}</span>
          <span className="dropzone-hint">{hint}</span>
        </>
      )}
    </button>
  );
}
