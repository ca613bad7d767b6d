// The per-image data of one analysis as a spreadsheet-like grid: keyboard
// editing, row selection by click and keys, fill down, block paste from a
// spreadsheet, the toolbar dialogs and the field menus.
import { useCallback, useEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { liveDetections } from '../../detection/analysisRecords';
import { ImageStatus } from '../../detection/components/ImageStatus';
import { ImageThumbnail } from '../../detection/components/ImageThumbnail';
import { appStore } from '../../project/appStore';
import type { Analysis, AnalysisImage } from '../../project/types';
import { ConfirmDialog, DropdownMenu, Icon, MiddleCut } from '../../shell/components';
import { MISSING, formatInt, pluralize } from '../../shell/format';
import { deleteKeyLabel, hasMod, isMac, modKeyLabel } from '../../shell/keyboard';
import { parseClipboardText } from '../csvImport';
import {
  addMetaField,
  applyMetaEdits,
  applyMetaEditsWithUndo,
  assignedText,
  deleteMetaField,
  fillDownEdits,
  imagesText,
  moveMetaField,
  pasteEdits,
  renameMetaField,
  rowRange,
  type GridCursor,
  type Notify,
} from '../dataTable';
import { compareValues, distinctValues, findReplicateField, metaFieldsOf, metaValue, showsReplicateTag } from '../grouping';
import { ImportMetadataDialog } from './ImportMetadataDialog';
import { AssignValueDialog, ExtractFromNamesDialog, MetaCellEditor, MetaFieldDialog } from './MetaDialogs';
import './dataTable.css';

export interface MetadataTableProps {
  analysis: Analysis;
  onOpenImage: (imageId: string) => void;
}

type Dialog =
  | { kind: 'assign' }
  | { kind: 'extract' }
  | { kind: 'import' }
  | { kind: 'newField' }
  | { kind: 'rename'; field: string }
  | { kind: 'delete'; field: string };

const notify: Notify = (text, kind, action) => appStore.getState().toast(text, kind, action);

const REPLICATE_TITLE = 'Se usa como réplica (unidad experimental) en la estadística por grupo';

const canOpen = (image: AnalysisImage) => image.status === 'done' || image.status === 'error';

/** The platform's own multi-select key: Command on a Mac, Control elsewhere. */
const platformToggle = (e: { metaKey: boolean; ctrlKey: boolean }) => (isMac ? e.metaKey : e.ctrlKey);

export function MetadataTable({ analysis, onOpenImage }: MetadataTableProps) {
  const project = appStore((s) => s.project);
  const fields = useMemo(() => (project ? metaFieldsOf(project) : []), [project]);
  const rows = useMemo(() => [...analysis.images].sort((a, b) => compareValues(a.name, b.name)), [analysis.images]);
  const locked = !!analysis.locked;
  const replicate = findReplicateField(fields);

  const [selected, setSelected] = useState<ReadonlySet<string>>(() => new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [cursorState, setCursor] = useState<GridCursor>({ row: 0, col: 0 });
  const [editing, setEditing] = useState<{ initial: string } | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const gridRef = useRef<HTMLTableElement>(null);
  const editRef = useRef<{ row: number; col: number; imageId: string; field: string; draft: string } | null>(null);

  // The cursor stays inside the grid when rows or fields change.
  const cursor: GridCursor = {
    row: Math.max(0, Math.min(cursorState.row, rows.length - 1)),
    col: Math.max(0, Math.min(cursorState.col, fields.length - 1)),
  };
  const selectedRows = rows.map((r, i) => (selected.has(r.id) ? i : -1)).filter((i) => i >= 0);
  const targets = selectedRows.length > 0 ? selectedRows.map((i) => rows[i]) : rows;

  useEffect(() => {
    // Rows that left the analysis leave the selection.
    setSelected((s) => {
      const ids = new Set(rows.map((r) => r.id));
      const kept = [...s].filter((id) => ids.has(id));
      return kept.length === s.size ? s : new Set(kept);
    });
  }, [rows]);

  useEffect(() => {
    if (locked) {
      editRef.current = null;
      setEditing(null);
    }
  }, [locked]);

  const focusGrid = () => gridRef.current?.focus();

  const selectOnly = (row: number) => {
    setSelected(new Set([rows[row].id]));
    setAnchor(row);
  };

  const clickRules = (row: number, e: { shiftKey: boolean; metaKey: boolean; ctrlKey: boolean }) => {
    if (e.shiftKey && anchor !== null && anchor < rows.length) {
      setSelected(new Set(rowRange(anchor, row).map((i) => rows[i].id)));
    } else if (platformToggle(e)) {
      toggleRow(row);
    } else {
      selectOnly(row);
    }
  };

  const toggleRow = (row: number) => {
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(rows[row].id)) next.delete(rows[row].id);
      else next.add(rows[row].id);
      return next;
    });
    setAnchor(row);
  };

  const startEdit = (initial: string) => {
    if (locked || rows.length === 0 || fields.length === 0) return;
    editRef.current = { row: cursor.row, col: cursor.col, imageId: rows[cursor.row].id, field: fields[cursor.col], draft: initial };
    setEditing({ initial });
  };

  /** Writes the open edit once, closes the editor and moves the cursor. */
  const commitEdit = useCallback(
    (value: string | null, move: -2 | -1 | 0 | 1 | 2) => {
      const open = editRef.current;
      if (!open) return;
      editRef.current = null;
      setEditing(null);
      // The edit goes to the image it was opened on, even when the rows were
      // re-sorted meanwhile.
      if (value !== null) applyMetaEdits(analysis.id, [{ imageId: open.imageId, field: open.field, value }]);
      if (move === 1 || move === -1) setCursor({ row: Math.max(0, Math.min(open.row + move, rows.length - 1)), col: open.col });
      else if (move === 2 || move === -2) setCursor({ row: open.row, col: Math.max(0, Math.min(open.col + move / 2, fields.length - 1)) });
      else setCursor({ row: open.row, col: open.col });
      focusGrid();
    },
    [analysis.id, rows.length, fields.length],
  );

  const fillDown = () => {
    const field = fields[cursor.col];
    if (field === undefined || rows.length === 0) return;
    if (selectedRows.length > 1) {
      const { edits, value } = fillDownEdits(rows, field, selectedRows);
      applyMetaEditsWithUndo(analysis.id, edits, (n) => assignedText(field, value, n), notify);
    } else if (cursor.row > 0) {
      applyMetaEdits(analysis.id, [{ imageId: rows[cursor.row].id, field, value: metaValue(rows[cursor.row - 1], field) }]);
      setCursor({ row: Math.min(cursor.row + 1, rows.length - 1), col: cursor.col });
    }
  };

  const clearCells = () => {
    const field = fields[cursor.col];
    if (field === undefined || rows.length === 0) return;
    if (selectedRows.length > 1) {
      const edits = selectedRows.map((i) => ({ imageId: rows[i].id, field, value: '' }));
      applyMetaEditsWithUndo(analysis.id, edits, (n) => `Se borró «${field}» en ${imagesText(n)}`, notify);
    } else {
      applyMetaEdits(analysis.id, [{ imageId: rows[cursor.row].id, field, value: '' }]);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTableElement>) => {
    if (editRef.current || e.target !== e.currentTarget) return;
    const key = e.key;
    if (hasMod(e)) {
      if (key === 'a' || key === 'A') {
        e.preventDefault();
        setSelected(new Set(rows.map((r) => r.id)));
      } else if ((key === 'd' || key === 'D') && !locked) {
        e.preventDefault();
        fillDown();
      }
      return;
    }
    if (rows.length === 0) return;
    const moveRow = (delta: number) => {
      const row = Math.max(0, Math.min(cursor.row + delta, rows.length - 1));
      setCursor({ row, col: cursor.col });
      if (e.shiftKey) {
        if (anchor !== null && anchor < rows.length) setSelected(new Set(rowRange(anchor, row).map((i) => rows[i].id)));
        else selectOnly(row);
      }
    };
    const moveCol = (delta: number) => setCursor({ row: cursor.row, col: Math.max(0, Math.min(cursor.col + delta, fields.length - 1)) });
    switch (key) {
      case 'ArrowDown':
        e.preventDefault();
        moveRow(1);
        return;
      case 'ArrowUp':
        e.preventDefault();
        moveRow(-1);
        return;
      case 'ArrowLeft':
        e.preventDefault();
        moveCol(-1);
        return;
      case 'ArrowRight':
        e.preventDefault();
        moveCol(1);
        return;
      case 'Tab':
        e.preventDefault();
        moveCol(e.shiftKey ? -1 : 1);
        return;
      case 'Enter':
      case 'F2':
        e.preventDefault();
        startEdit(metaValue(rows[cursor.row], fields[cursor.col] ?? ''));
        return;
      case 'Delete':
      case 'Backspace':
        e.preventDefault();
        if (!locked) clearCells();
        return;
      case 'Escape':
        e.preventDefault();
        setSelected(new Set());
        return;
    }
    if (key.length === 1 && !e.altKey && !locked) {
      e.preventDefault();
      startEdit(key);
    }
  };

  const onPaste = (e: ClipboardEvent<HTMLTableElement>) => {
    if (editRef.current || locked || rows.length === 0 || fields.length === 0) return;
    e.preventDefault();
    const block = parseClipboardText(e.clipboardData.getData('text/plain'));
    if (block.length === 0) return;
    const edits = pasteEdits(
      block,
      rows.map((r) => r.id),
      fields,
      cursor,
      selectedRows,
    );
    applyMetaEditsWithUndo(analysis.id, edits, (n) => `Se pegaron datos en ${imagesText(n)}`, notify);
  };

  const onFieldMouseDown = (row: number, col: number, e: MouseEvent) => {
    if (editRef.current && editRef.current.row === row && editRef.current.col === col) return;
    e.preventDefault();
    if (editRef.current) commitEdit(editRef.current.draft, 0);
    setCursor({ row, col });
    if (e.shiftKey || e.metaKey || e.ctrlKey) clickRules(row, e);
    focusGrid();
  };

  const onRename = (field: string, name: string) => {
    const refusal = renameMetaField(field, name);
    if (refusal) notify(refusal, 'error');
    setDialog(null);
  };

  const fieldMenu = (field: string, col: number) => (
    <DropdownMenu
      align="right"
      items={[
        { label: 'Renombrar', icon: 'edit', onSelect: () => setDialog({ kind: 'rename', field }) },
        {
          label: 'Mover a la izquierda',
          icon: 'chevronLeft',
          disabled: col === 0,
          onSelect: () => {
            moveMetaField(field, -1);
            if (cursor.col === col) setCursor({ row: cursor.row, col: col - 1 });
          },
        },
        {
          label: 'Mover a la derecha',
          icon: 'chevronRight',
          disabled: col === fields.length - 1,
          onSelect: () => {
            moveMetaField(field, 1);
            if (cursor.col === col) setCursor({ row: cursor.row, col: col + 1 });
          },
        },
        'sep',
        { label: 'Eliminar campo', icon: 'trash', danger: true, onSelect: () => setDialog({ kind: 'delete', field }) },
      ]}
      trigger={(toggle) => (
        <button type="button" className="btn btn-ghost btn-icon meta-head-menu" aria-label={`Opciones de ${field}`} onClick={toggle}>
          <Icon name="chevronDown" size={12} />
        </button>
      )}
    />
  );

  const withData = rows.filter((r) => fields.some((f) => metaValue(r, f) !== '')).length;
  const allSelected = rows.length > 0 && selectedRows.length === rows.length;

  return (
    <div className="meta-table">
      <div className="meta-toolbar">
        <span className="muted">
          {selectedRows.length > 0
            ? `${pluralize(selectedRows.length, 'seleccionada', 'seleccionadas')} de ${formatInt(rows.length)}`
            : `${formatInt(withData)} de ${formatInt(rows.length)} con datos`}
        </span>
        <span style={{ flex: 1 }} />
        {!locked && (
          <>
            <button type="button" className="btn btn-sm" title="Asignar un valor a las imágenes seleccionadas (o a todas)" onClick={() => setDialog({ kind: 'assign' })}>
              <Icon name="edit" size={14} /> Asignar valor
            </button>
            <button type="button" className="btn btn-sm" title="Completar los datos a partir del nombre de cada archivo" onClick={() => setDialog({ kind: 'extract' })}>
              <Icon name="file" size={14} /> Extraer del nombre
            </button>
            <button
              type="button"
              className="btn btn-sm"
              title="Importar una planilla CSV o TSV con una columna de nombre de archivo"
              onClick={() => setDialog({ kind: 'import' })}
            >
              <Icon name="upload" size={14} /> Importar CSV
            </button>
            <button type="button" className="btn btn-sm btn-ghost" onClick={() => setDialog({ kind: 'newField' })}>
              <Icon name="plus" size={14} /> Campo
            </button>
          </>
        )}
      </div>
      {locked && (
        <div className="banner">
          <Icon name="lock" size={14} />
          <span className="muted">Análisis bloqueado: los datos se pueden ver y copiar, pero no editar.</span>
        </div>
      )}
      <div className="table-x meta-scroll">
        <table ref={gridRef} className="table meta-grid" role="grid" aria-label="Datos por imagen" tabIndex={0} onKeyDown={onKeyDown} onPaste={onPaste}>
          <thead>
            <tr>
              <th className="meta-check meta-pin-left">
                <input
                  type="checkbox"
                  aria-label="Seleccionar todas"
                  checked={allSelected}
                  onChange={() => setSelected(allSelected ? new Set() : new Set(rows.map((r) => r.id)))}
                />
              </th>
              <th className="meta-image-head meta-pin-left meta-pin-edge">Imagen</th>
              <th>Pocillo</th>
              {fields.map((field, col) => (
                <th key={field}>
                  <span className="meta-head">
                    <span title={field === replicate ? REPLICATE_TITLE : undefined}>{field}</span>
                    {showsReplicateTag(field, replicate) && (
                      <span className="faint meta-tag" title={REPLICATE_TITLE}>
                        réplica
                      </span>
                    )}
                    {!locked && fieldMenu(field, col)}
                  </span>
                </th>
              ))}
              <th className="meta-state meta-pin-right meta-pin-edge">Estado</th>
              <th className="r meta-count meta-pin-right">Células</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((image, row) => {
              const isSelected = selected.has(image.id);
              return (
                <tr key={image.id} className={isSelected ? 'meta-row-selected' : undefined} aria-selected={isSelected}>
                  <td className="meta-check meta-pin-left">
                    <input type="checkbox" aria-label={`Seleccionar ${image.name}`} checked={isSelected} onChange={() => toggleRow(row)} />
                  </td>
                  <td
                    className="meta-image meta-pin-left meta-pin-edge"
                    title="Doble clic: abrir la imagen"
                    onClick={(e) => {
                      clickRules(row, e);
                      setCursor({ row, col: cursor.col });
                      focusGrid();
                    }}
                    onDoubleClick={() => {
                      if (canOpen(image)) onOpenImage(image.id);
                    }}
                  >
                    <span className="meta-image-inner">
                      <ImageThumbnail projectId={project?.id} imageId={image.id} size={24} />
                      <MiddleCut text={image.name} style={{ maxWidth: 220 }} />
                    </span>
                  </td>
                  <td>{image.well ?? MISSING}</td>
                  {fields.map((field, col) => {
                    const isCursor = cursor.row === row && cursor.col === col;
                    const value = metaValue(image, field);
                    const isEditing = isCursor && editing !== null;
                    return (
                      <td
                        key={field}
                        role="gridcell"
                        aria-selected={isCursor}
                        className={isCursor ? 'meta-cell meta-cursor' : 'meta-cell'}
                        onMouseDown={(e) => onFieldMouseDown(row, col, e)}
                        onDoubleClick={() => {
                          if (!locked) startEdit(value);
                        }}
                      >
                        {isEditing ? (
                          <MetaCellEditor
                            initial={editing.initial}
                            suggestions={distinctValues(analysis.images, field)}
                            onDraft={(d) => {
                              if (editRef.current) editRef.current.draft = d;
                            }}
                            onCommit={(v, move) => commitEdit(v, move)}
                            onCancel={() => commitEdit(null, 0)}
                          />
                        ) : value !== '' ? (
                          value
                        ) : isCursor && !locked ? (
                          <span className="faint">Escribí…</span>
                        ) : null}
                      </td>
                    );
                  })}
                  <td className="meta-state meta-pin-right meta-pin-edge">
                    <ImageStatus image={image} />
                  </td>
                  <td className="r num meta-count meta-pin-right">{image.status === 'done' ? formatInt(liveDetections(image).length) : MISSING}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div className="faint meta-hint">
        Flechas mueven · Enter o escribir edita · Tab pasa a la derecha · {deleteKeyLabel} borra · {modKeyLabel} D rellena hacia abajo · {modKeyLabel} V
        pega un bloque de Excel · Shift/{modKeyLabel}+clic selecciona varias
      </div>
      {dialog?.kind === 'assign' && <AssignValueDialog analysis={analysis} fields={fields} targets={targets} notify={notify} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'extract' && (
        <ExtractFromNamesDialog analysis={analysis} fields={fields} targets={targets} notify={notify} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === 'import' && <ImportMetadataDialog analysis={analysis} fields={fields} notify={notify} onClose={() => setDialog(null)} />}
      {dialog?.kind === 'newField' && (
        <MetaFieldDialog
          isNew
          onClose={() => setDialog(null)}
          onSave={(name) => {
            const refusal = addMetaField(name);
            if (refusal) notify(refusal, 'error');
            setDialog(null);
          }}
        />
      )}
      {dialog?.kind === 'rename' && (
        <MetaFieldDialog isNew={false} initial={dialog.field} onClose={() => setDialog(null)} onSave={(name) => onRename(dialog.field, name)} />
      )}
      {dialog?.kind === 'delete' && (
        <ConfirmDialog
          danger
          title={`Eliminar el campo «${dialog.field}»`}
          confirmLabel="Eliminar"
          body="Se borra la columna y sus valores en todos los análisis abiertos del proyecto. Los análisis bloqueados conservan sus datos."
          onConfirm={() => deleteMetaField(dialog.field)}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
