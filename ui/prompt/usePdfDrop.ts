// Drop target for PDF files: only drags that carry files count; a counter of
// nested drag-enter events keeps the highlight over the target's children;
// files that are not PDFs are ignored without a message.

import { useCallback, useRef, useState, type DragEvent } from 'react';
import { pdfSourcesFromFiles, type PdfSource } from './bibliography';

function carriesFiles(e: DragEvent): boolean {
  return Array.from(e.dataTransfer?.types ?? []).includes('Files');
}

export interface PdfDropHandlers {
  onDragEnter: (e: DragEvent) => void;
  onDragOver: (e: DragEvent) => void;
  onDragLeave: (e: DragEvent) => void;
  onDrop: (e: DragEvent) => void;
}

export function usePdfDrop(onAdd: (sources: PdfSource[]) => void): { active: boolean; handlers: PdfDropHandlers } {
  const depth = useRef(0);
  const [active, setActive] = useState(false);
  const latest = useRef(onAdd);
  latest.current = onAdd;

  const onDragEnter = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth.current += 1;
    setActive(true);
  }, []);

  const onDragOver = useCallback((e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  }, []);

  const onDragLeave = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    depth.current = Math.max(0, depth.current - 1);
    if (depth.current === 0) setActive(false);
  }, []);

  const onDrop = useCallback((e: DragEvent) => {
    if (!carriesFiles(e)) return;
    e.preventDefault();
    depth.current = 0;
    setActive(false);
    const sources = pdfSourcesFromFiles(e.dataTransfer.files);
    if (sources.length > 0) latest.current(sources);
  }, []);

  return { active, handlers: { onDragEnter, onDragOver, onDragLeave, onDrop } };
}
