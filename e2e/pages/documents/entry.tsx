// Test page of the documents tab over a project held in browser storage,
// bundled for headless Chromium by documents.test.mjs.
import { createRoot } from 'react-dom/client';
import { appStore, useAppStore } from '../../../ui/project/appStore';
import { newProject } from '../../../ui/project/model';
import type { BibliographyDocument, Project } from '../../../ui/project/types';
import { DocumentsTab } from '../../../ui/prompt/DocumentsTab';
import { ToastStack } from '../../../ui/shell/components';
import { documentService, keyService } from '../../../ui/shell/services';
import { applyTheme, expose, type Theme } from '../testPage';
import '../../../ui/assets/fonts.css';
import '../../../ui/assets/styles.css';

/** A one-page PDF with a line of text, offsets computed so readers accept it. */
function samplePdf(): Uint8Array {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    '<< /Length 60 >>\nstream\nBT /F1 18 Tf 30 120 Td (Conteo de celulas HeLa) Tj ET\nendstream',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let text = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(text.length);
    text += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = text.length;
  text += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) text += `${String(at).padStart(10, '0')} 00000 n \n`;
  text += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return new TextEncoder().encode(text);
}

const USAGE = { calls: 1, inputTokens: 5200, outputTokens: 1900 };

function documents(): BibliographyDocument[] {
  return [
    {
      id: 'doc_a',
      name: 'perez-2020-viabilidad-hela.pdf',
      sizeBytes: 1_572_864,
      pages: 12,
      addedAt: Date.UTC(2025, 2, 1),
      status: 'done',
      extraction: {
        title: 'Viabilidad de células HeLa con azul tripán en cámara de Neubauer',
        authors: ['Pérez, J.', 'García-López M', 'Rossi A. B.'],
        year: 2020,
        journal: 'Cytometry Part A',
        doi: '10.1002/cyto.a.24000',
        summary: 'Se cuentan células HeLa vivas y muertas teñidas con azul tripán al 0,4 % en cámara de Neubauer, con objetivo 10x.',
        items: [
          { id: 'it_1', kind: 'sample', title: 'Línea celular', text: 'Células HeLa en DMEM con 10 % de suero fetal bovino.', evidence: [{ page: 2, quote: 'HeLa cells were cultured in DMEM with 10% FBS' }] },
          { id: 'it_2', kind: 'staining', title: 'Azul tripán', text: 'Las células muertas se tiñen de azul; las vivas excluyen el colorante.', evidence: [{ page: 3 }] },
          { id: 'it_3', kind: 'label', title: 'Vivas', text: 'Redondas, refringentes y sin tinción azul.', labelName: 'Vivas', evidence: [{ page: 4, quote: 'Viable cells appeared bright' }] },
          { id: 'it_4', kind: 'label', title: 'Apoptóticas', text: 'Núcleo condensado y membrana con burbujas.', labelName: 'Apoptóticas', evidence: [] },
          { id: 'it_5', kind: 'rule', title: 'Bordes', text: 'Contar las células que tocan los bordes superior e izquierdo y excluir las de los otros dos.', evidence: [{ page: 4 }, { page: 5 }], appliedTo: ['rules'] },
        ],
        provider: 'openai',
        model: 'gpt-5',
        at: Date.UTC(2025, 2, 1, 14, 30),
        usage: USAGE,
      },
      queries: [
        { id: 'q_1', question: 'criterios para distinguir apoptosis de necrosis', items: [], at: Date.UTC(2025, 2, 1, 15), usage: USAGE },
      ],
    },
    { id: 'doc_b', name: 'protocolo-tincion.pdf', sizeBytes: 900, addedAt: Date.UTC(2025, 2, 2), status: 'pending' },
    { id: 'doc_c', name: 'revision-2019.pdf', sizeBytes: 480_000, pages: 8, addedAt: Date.UTC(2025, 2, 3), status: 'error', error: 'La respuesta del modelo no es JSON válido' },
    { id: 'doc_d', name: 'nota-tecnica.pdf', sizeBytes: 120_000, addedAt: Date.UTC(2025, 2, 4), status: 'analyzing' },
  ];
}

function Toasts() {
  const toasts = useAppStore((s) => s.toasts);
  return <ToastStack toasts={toasts} onDismiss={(id) => appStore.getState().dismissToast(id)} />;
}

async function mount(theme: Theme, view: 'empty' | 'list'): Promise<void> {
  applyTheme(theme);
  const project: Project = {
    ...newProject({ name: 'Viabilidad HeLa', description: 'Ensayo de azul tripán', provider: 'openai', model: 'gpt-5' }, 1),
    id: 'p_docs',
    labels: [
      { id: 'l_v', name: 'Vivas', description: 'Células sin azul', color: '#22c55e' },
      { id: 'l_m', name: 'Muertas', description: '', color: '#ef4444' },
    ],
    prompt: { about: 'Células HeLa teñidas con azul tripán.', rules: '- Contar solo células enteras.', versions: [] },
    documents: view === 'empty' ? [] : documents(),
  };
  const pdf = samplePdf();
  for (const doc of project.documents ?? []) await documentService.write('', project.id, doc.id, pdf);
  await keyService.set('openai', 'sk-prueba');
  appStore.setState({ project, online: true, keyStatus: { ...appStore.getState().keyStatus, openai: 'valid' } });
  createRoot(document.getElementById('root')!).render(
    <>
      <DocumentsTab />
      <Toasts />
    </>,
  );
}

expose('documentsTest', { mount, samplePdf: () => Array.from(samplePdf()), state: () => appStore.getState() });
