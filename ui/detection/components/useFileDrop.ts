// Drag and drop of image files (and folders) onto an element. A counter of
// nested drag-enter events keeps the highlight while the pointer moves over
// the element's children.

import { useCallback, useRef, useState, type DragEvent } from 'react';
import type { ImageSource } from '../../images/importImages';
import { captureDrop, dragHasFiles, sourcesFromDrop } from '../droppedSources';

export interface FileDropHandlers {
  onDragEnter: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
}

export function useFileDrop(onSources: (sources: ImageSource[]) => void): { over: boolean; handlers: FileDropHandlers } {
  const depth = useRef(0);
  const [over, setOver] = useState(false);
  const latest = useRef(onSources);
  latest.current = onSources;

  const onDragEnter = useCallback((e: DragEvent) => {
    if (!dragHasFiles(e.dataTransfer)) return;
    e.preventDefault();
    depth.current += 1;
    setOver(true);
  }, []);

  const onDragOver = useCallback((e: DragEvent) => {
    if (!dragHasFiles(e.dataTransfer)) return;
    e.preventDefault();
  }, []);

  const onDragLeave = useCallback(() => {
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setOver(false);
  }, []);

  const onDrop = useCallback((e: DragEvent) => {
    // A drop target inside this one (a drop zone in a panel) took the files already.
    const taken = e.defaultPrevented;
    e.preventDefault();
    depth.current = 0;
    setOver(false);
    if (taken) return;
    // The drop's items can be read only now; the folder walk comes after.
    const dropped = captureDrop(e.dataTransfer);
    void sourcesFromDrop(dropped).then(
      (sources) => {
        if (sources.length > 0) latest.current(sources);
      },
      (err) => console.error('No se pudieron leer los archivos soltados:', err),
    );
  }, []);

  return { over, handlers: { onDragEnter, onDragOver, onDragLeave, onDrop } };
}
