// A zone that takes image files: a click opens the file picker, files or
// folders dropped on it are added too (unless an enclosing element takes
// the drops, `dropTarget` false; nothing while `disabled`). Shows `busy` (an import's progress, say)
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
  /** No file picker and no drop (an import runs, say). */
  disabled?: boolean;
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
  disabled = false,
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
    <button
      type="button"
      className={over && !disabled ? 'dropzone over' : 'dropzone'}
      style={style}
      disabled={disabled}
      onClick={() => void pick()}
      {...(disabled || !dropTarget ? {} : handlers)}
    >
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
