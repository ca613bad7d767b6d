import { beforeEach, describe, expect, it, vi } from 'vitest';
import { newProject } from '../project/model';
import type { BibliographyDocument, ExtractionItem, Label, Project } from '../project/types';
import { ProviderError } from '../providers/errors';
import { scriptedModel, settle, type ScriptedModel } from '../detection/scriptedModel';

const h = vi.hoisted(() => ({ model: undefined as unknown as ScriptedModel, notes: '' }));

vi.mock('../providers/client', () => ({
  callModel: (...args: Parameters<ScriptedModel['callModel']>) => h.model.callModel(...args),
}));
vi.mock('../project/contextDocument', () => ({ aiContextNotes: () => h.notes }));
vi.mock('../shell/services', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../shell/services')>()),
  documentService: { read: async () => new Blob([new Uint8Array([0x25, 0x50, 0x44, 0x46])], { type: 'application/pdf' }) },
}));

const L = await import('./literature');
const {
  analyzeDocument,
  applyItemToLabel,
  applyItemToPrompt,
  askDocument,
  authorSurname,
  buildExtractionPrompt,
  buildProposalPrompt,
  buildQueryPrompt,
  citeItem,
  doiLink,
  documentStatus,
  estimateDocumentCost,
  parseJsonReply,
  proposalFromReply,
  proposePrompt,
  readingsInProgress,
  saveVersionBeforeLiterature,
  shortCitation,
  validateItems,
} = L;

const LABELS: Label[] = [
  { id: 'l_v', name: 'Vivas', description: '  Redondas y refringentes ', color: '#22c55e' },
  { id: 'l_m', name: 'Muertas', description: '   ', color: '#ef4444' },
];

function project(extra: Partial<Project> = {}): Project {
  return { ...newProject({ name: 'Viabilidad HeLa', description: '', provider: 'openai', model: 'gpt-5' }, 1), id: 'p_1', labels: LABELS, ...extra };
}

function host(initial: Project) {
  let current: Project | null = initial;
  return {
    project: () => current,
    root: () => '/proyectos',
    update: (fn: (p: Project) => Project) => {
      if (current) current = fn(current);
    },
    prices: () => ({}),
    close: () => {
      current = null;
    },
  };
}

const item = (extra: Partial<ExtractionItem> = {}): ExtractionItem => ({ id: 'it_1', kind: 'rule', title: 'Borde', text: 'Excluir células cortadas por el borde.', evidence: [], ...extra });

const doc = (extra: Partial<BibliographyDocument> = {}): BibliographyDocument => ({ id: 'doc_1', name: 'paper.pdf', sizeBytes: 1000, addedAt: 1, status: 'pending', ...extra });

beforeEach(() => {
  h.model = scriptedModel();
  h.notes = '';
});

describe('literature prompts', () => {
  it('asks for a reading with the project, its labels and notes, with no blank line but the notes one', () => {
    const p = project({ description: '  Ensayo de azul tripán ', prompt: { about: ' Células HeLa teñidas ', rules: '', versions: [] } });
    expect(buildExtractionPrompt(p, 'Notas del equipo sobre este proyecto:\nUsamos 10x.')).toBe(
      [
        'Sos un asistente de laboratorio que lee bibliografía científica para preparar el conteo automático de células en imágenes de microscopía.',
        'Proyecto del usuario:',
        '- Nombre: Viabilidad HeLa',
        '- Descripción: Ensayo de azul tripán',
        '- De qué se trata (texto actual): Células HeLa teñidas',
        '- Etiquetas actuales:',
        '- «Vivas»: Redondas y refringentes',
        '- «Muertas»',
        '',
        'Notas del equipo sobre este proyecto:',
        'Usamos 10x.',
        'Leé el documento adjunto y extraé lo que sirva para describir la muestra y decidir cómo contar y clasificar células:',
        '- context: tipo de muestra y objetivo del conteo.',
        '- sample: línea celular, especie, tejido, condiciones de cultivo relevantes.',
        '- staining: tinciones y marcadores, qué marcan y en qué canal o color se ven.',
        '- imaging: microscopio, objetivo, aumento, resolución o µm por píxel si aparece.',
        '- label: categorías de células y cómo reconocer cada una.',
        '- rule: reglas y umbrales de conteo o clasificación.',
        '- exclusion: qué se excluye (células cortadas por el borde, superpuestas, restos, artefactos).',
        '- quantitative: valores reportados útiles como referencia (p. ej. % de viabilidad, densidad).',
        '- other: cualquier otro dato útil para el conteo.',
        'Como máximo 40 ítems; priorizá lo más útil para el conteo.',
        'Reglas estrictas:',
        '- Usá SOLO información que está en el documento. No inventes ni completes con conocimiento general: si un dato no aparece, no lo incluyas.',
        '- Cada ítem debe tener al menos una evidencia: el número de página del archivo PDF (1 = primera página del archivo, no la numeración de la revista) y una cita textual breve (máximo 200 caracteres, en el idioma original).',
        '- Escribí title y text en español. text tiene que poder pegarse tal cual en las instrucciones para una IA que cuenta células en imágenes de microscopía.',
        '- Para kind "label" hacé un ítem por cada categoría de célula que el documento describe, con los criterios morfológicos o de tinción para reconocerla. En labelName usá el nombre exacto de una etiqueta existente del proyecto si corresponde; si no, un nombre corto en español.',
        '- labelName va en null para los demás tipos.',
        '- Respondé únicamente con JSON válido, sin texto adicional.',
        'Formato de respuesta:',
        '{"title":"título del documento o null","authors":["Apellido Inicial"],"year":2020,"journal":"revista o null","doi":"doi o null","summary":"3 a 5 frases en español: qué se cuenta, en qué muestra y con qué método","items":[{"kind":"context|sample|staining|imaging|label|rule|exclusion|quantitative|other","title":"título corto","text":"texto listo para usar en un prompt","labelName":"nombre de etiqueta o null","evidence":[{"page":1,"quote":"cita textual"}]}]}',
        'Si el documento no trata sobre células o microscopía, devolvé items vacío y explicalo en summary.',
      ].join('\n'),
    );
  });

  it('leaves out a blank description, about text and notes, and says when there are no labels', () => {
    const text = buildExtractionPrompt(project({ labels: [], description: '  ' }), '');
    expect(text).not.toContain('\n\n');
    expect(text).not.toContain('- Descripción:');
    expect(text).not.toContain('- De qué se trata');
    expect(text).toContain('- Etiquetas actuales:\nEl proyecto todavía no tiene etiquetas.\nLeé el documento');
  });

  it('asks one question with blank lines kept', () => {
    const text = buildQueryPrompt(project(), '  criterios de apoptosis ');
    const lines = text.split('\n');
    expect(lines.slice(0, 7)).toEqual([
      'Sos un asistente de laboratorio que extrae datos puntuales de bibliografía científica para el conteo de células en microscopía.',
      'Etiquetas actuales del proyecto:',
      '- «Vivas»: Redondas y refringentes',
      '- «Muertas»',
      '',
      'Extraé del documento adjunto únicamente lo que responde a este pedido: «criterios de apoptosis».',
      'Es una extracción puntual, no una conversación: devolvé los datos encontrados y nada más.',
    ]);
    expect(lines[7]).toBe('');
    expect(lines[8]).toBe('Reglas estrictas:');
    expect(lines[14]).toBe('- Respondé únicamente con JSON válido, sin texto adicional.');
    expect(lines.slice(15)).toEqual([
      '',
      'Formato de respuesta: {"notFound":false,"items":[{"kind":"context|sample|staining|imaging|label|rule|exclusion|quantitative|other","title":"título corto","text":"texto listo para usar en un prompt","labelName":"nombre de etiqueta o null","evidence":[{"page":1,"quote":"cita textual"}]}]}',
      'Si el documento no contiene esa información, respondé {"notFound":true,"items":[]}.',
    ]);
  });

  it('builds the proposal from the current texts, the notes and each item with its source', () => {
    const d = doc({ extraction: { authors: ['Pérez, J.', 'García-López M'], year: 2020, items: [], provider: 'openai', model: 'gpt-5', at: 1, usage: { calls: 1, inputTokens: 1, outputTokens: 1 } } });
    const pairs = [
      { doc: d, item: item({ evidence: [{ page: 7 }, { page: 3, quote: 'x' }, { page: 7 }] }) },
      { doc: d, item: item({ id: 'it_2', kind: 'label', labelName: 'Vivas', title: 'Vivas', text: 'Sin tinción azul.' }) },
    ];
    const p = project({ prompt: { about: '', rules: ' - Contar todo \n', versions: [] } });
    expect(buildProposalPrompt(p, 'NOTAS', pairs)).toBe(
      [
        'Sos un asistente de laboratorio. Con datos extraídos de bibliografía, proponé el texto de las instrucciones para una IA que detecta, clasifica y cuenta células en imágenes de microscopía.',
        '',
        'Texto actual del proyecto (integralo y mejoralo; conservá lo que no contradiga la bibliografía):',
        'De qué se trata: (vacío)',
        'Lógica y reglas: - Contar todo',
        'Etiquetas actuales:',
        '- «Vivas»: Redondas y refringentes',
        '- «Muertas»',
        '',
        'NOTAS',
        'Tené en cuenta estas notas y correcciones: si un error repetido de la IA se puede evitar con una regla más clara, incluila.',
        '',
        'Datos de la bibliografía (cada uno con su fuente entre corchetes):',
        '[Pérez y García-López 2020, p. 3, 7] (Reglas de conteo) Borde: Excluir células cortadas por el borde.',
        '[Pérez y García-López 2020] (Categorías de células · Vivas) Vivas: Sin tinción azul.',
        '',
        'Reglas:',
        '- Usá solo estos datos y el texto actual; no agregues información nueva.',
        '- Cada oración que salga de la bibliografía termina con su fuente tal como aparece, p. ej. [Smith et al. 2020, p. 4].',
        '- about: tipo de muestra, tinción, aumento y objetivo del conteo, en un párrafo.',
        '- rules: lista con guiones; criterio para decidir cada etiqueta y qué ignorar.',
        '- labels: descripción breve (1–2 oraciones) para las etiquetas EXISTENTES que la bibliografía ayuda a definir, con su nombre exacto.',
        '- newLabels: categorías que la bibliografía describe y el proyecto todavía no tiene.',
        '- Escribí en español. Respondé solo con JSON válido.',
        '',
        'Formato: {"about":"...","rules":"...","labels":[{"name":"...","description":"..."}],"newLabels":[{"name":"...","description":"..."}]}',
      ].join('\n'),
    );
    expect(buildProposalPrompt(p, '', pairs)).not.toContain('Tené en cuenta');
  });
});

describe('parseJsonReply', () => {
  it.each([
    ['a fence with json and a sentence before the object', 'Acá está:\n```JSON\n{"a":1}\n```  ', { a: 1 }],
    ['a plain fence', '```\n[1,2]\n```', [1, 2]],
    ['text after the closing brace', '{"a":{"b":2}} Espero que sirva.', { a: { b: 2 } }],
    ['a sentence before and after', 'Resultado: {"items":[]} (fin)', { items: [] }],
    ['a fenced block and a note with brackets', '```json\n{"items":[]}\n```\nVer [tabla 2] y {fig. 3}.', { items: [] }],
    ['a note with a closing bracket after the object', '{"items":[1]}\nVer [1].', { items: [1] }],
  ])('recovers %s', (_name, text, expected) => {
    expect(parseJsonReply(text)).toEqual(expected);
  });

  it.each([
    ['no brace at all', 'No encontré nada.'],
    ['a reply cut in the middle of an item', '```json\n{"items":[{"kind":"rule","text":"Excluir'],
    ['a reply cut after a whole item', '{"items":[{"kind":"rule","text":"a"},{"kind":"rule"'],
    ['an empty reply', '   '],
  ])('fails as a bad response for %s', (_name, text) => {
    let caught: unknown;
    try {
      parseJsonReply(text);
    } catch (err) {
      caught = err;
    }
    expect(caught).toBeInstanceOf(ProviderError);
    expect(caught).toMatchObject({ code: 'BAD_RESPONSE', message: 'La respuesta del modelo no es JSON válido' });
  });
});

describe('validateItems', () => {
  it('keeps items with text, mends kinds, titles and evidence', () => {
    let n = 0;
    const items = validateItems(
      [
        { kind: 'method', text: ' Fijar con PFA ', evidence: [{ page: '4', quote: `  ${'q'.repeat(500)}` }, { page: 0 }, { quote: '  ' }, 'x', { page: 2.6 }] },
        { kind: 'rule', text: '   ' },
        { kind: 'label', title: ' Apoptóticas ', text: 'Núcleo condensado', labelName: ' Apoptosis ', evidence: 'p. 3' },
        { kind: 'rule', text: 'Contar solo enteras', labelName: 'Vivas' },
        null,
        { text: 12 },
      ],
      () => `it_${++n}`,
    );
    expect(items).toEqual([
      { id: 'it_1', kind: 'other', title: 'Otros', text: 'Fijar con PFA', evidence: [{ page: 4, quote: 'q'.repeat(300) }, { page: 3 }] },
      { id: 'it_2', kind: 'label', title: 'Apoptóticas', text: 'Núcleo condensado', labelName: 'Apoptosis', evidence: [] },
      { id: 'it_3', kind: 'rule', title: 'Reglas de conteo', text: 'Contar solo enteras', evidence: [] },
    ]);
    expect(validateItems({ items: [] })).toEqual([]);
  });
});

describe('citations', () => {
  it.each([
    ['Pérez, J.', 'Pérez'],
    ['García-López M', 'García-López'],
    ['A. B. Rossi', 'Rossi'],
    ['Smith JA', 'Smith'],
    ['  van der Berg, K ', 'van der Berg'],
    ['AB', 'AB'],
  ])('%s has the surname %s', (author, surname) => {
    expect(authorSurname(author)).toBe(surname);
  });

  const extraction = (extra: object) => ({ items: [], provider: 'openai', model: 'gpt-5', at: 1, usage: { calls: 1, inputTokens: 0, outputTokens: 0 }, ...extra });
  it.each([
    ['one author', { authors: ['Rossi, A.'], year: 2019 }, 'Rossi 2019'],
    ['two authors', { authors: ['Pérez, J.', 'García-López M'] }, 'Pérez y García-López'],
    ['three authors', { authors: ['Li X', 'Wu Y', 'Ng Z'], year: 2021 }, 'Li et al. 2021'],
    ['a title', { title: '  Conteo de HeLa  ', year: 2001 }, 'Conteo de HeLa 2001'],
    ['blank authors and title', { authors: [' '], title: ' ' }, 'paper'],
  ])('%s', (_name, extra, expected) => {
    expect(shortCitation(doc({ extraction: extraction(extra) }))).toBe(expected);
  });

  it('cuts a long file name to 38 characters and cites pages in order', () => {
    const name = `${'a'.repeat(45)}.PDF`;
    expect(shortCitation(doc({ name }))).toBe(`${'a'.repeat(38)}…`);
    expect(citeItem(doc(), item({ evidence: [{ page: 9 }, { quote: 'x' }, { page: 2 }, { page: 9 }] }))).toBe('[paper, p. 2, 9]');
    expect(citeItem(doc(), item())).toBe('[paper]');
  });
});

describe('doiLink', () => {
  it.each([
    ['10.1000/xyz123', 'https://doi.org/10.1000/xyz123'],
    ['  10.1038/s41586-020-2649-2 ', 'https://doi.org/10.1038/s41586-020-2649-2'],
    ['10.1002/(SICI)1097-0320', 'https://doi.org/10.1002/(SICI)1097-0320'],
    ['10.1000/a/b?c#d', 'https://doi.org/10.1000/a%2Fb%3Fc%23d'],
    ['https://doi.org/10.1000/xyz', 'https://doi.org/10.1000/xyz'],
    ['http://dx.doi.org/10.1000/x%20y', undefined],
    ['HTTPS://DX.DOI.ORG/10.12345/abc', 'https://doi.org/10.12345/abc'],
    ['10.1000.5/abc', 'https://doi.org/10.1000.5/abc'],
  ])('%s links to %s', (doi, link) => {
    expect(doiLink(doi)).toBe(link);
  });

  it.each([
    ['javascript:alert(1)'],
    ['10.100/abc'],
    ['10.1000/'],
    ['10.1000'],
    ['doi:10.1000/abc'],
    ['10.1000/ab c'],
    ['10.1000/ab\u0000c'],
    ['https://evil.example/10.1000/abc'],
    ['https://doi.org/10.1000/%E0%A4%A'],
    ['10.1016/j\ud800.celrep'],
    ['10.1016/\udc00'],
    ['https://doi.org/10.1000/%ED%A0%80'],
    [''],
    [null],
    [42],
  ])('%s has no link', (doi) => {
    expect(doiLink(doi)).toBeUndefined();
  });
});

describe('estimateDocumentCost', () => {
  it('counts pages by size when the count is missing', () => {
    expect(estimateDocumentCost({ provider: 'openai', model: 'gpt-5', labels: LABELS }, { sizeBytes: 150_000 }, {})).toEqual({
      inputTokens: 6720,
      outputTokens: 3500,
      usd: (6720 * 1.25 + 3500 * 10) / 1_000_000,
      pagesKnown: false,
    });
    const gemini = estimateDocumentCost({ provider: 'gemini', model: 'sin-precio', labels: [] }, { pages: 10, sizeBytes: 10 }, {});
    expect(gemini).toMatchObject({ inputTokens: 2580 + 1800, usd: undefined, pagesKnown: true });
    expect(estimateDocumentCost({ provider: 'openai', model: 'propio', labels: [] }, { sizeBytes: 1 }, { propio: { input: 1, output: 1 } }).inputTokens).toBe(3400);
  });
});

describe('reading a document', () => {
  const REPLY = JSON.stringify({
    title: 'Viabilidad',
    authors: ['Pérez, J.', ' ', 3, 'Li'],
    year: '2020',
    doi: '10.1000/xyz',
    summary: 'Resumen',
    items: [{ kind: 'rule', text: 'Contar enteras', evidence: [{ page: 2 }] }, { kind: 'x', text: '' }],
  });

  it('marks the document as being read, then stores the extraction', async () => {
    const hh = host(project({ documents: [doc({ status: 'error', error: 'viejo' })] }));
    const reading = analyzeDocument(hh, doc(), () => 99);
    await h.model.waitForCalls(1);
    expect(readingsInProgress.has('doc_1')).toBe(true);
    expect(hh.project()?.documents?.[0]).toMatchObject({ status: 'analyzing' });
    expect(hh.project()?.documents?.[0].error).toBeUndefined();
    expect(documentStatus(hh.project()!.documents![0])).toBe('analyzing');
    const call = h.model.calls[0];
    expect(call.parts[0]).toEqual({ kind: 'pdf', name: 'paper.pdf', base64: 'JVBERg==' });
    expect(call.parts[1]).toEqual({ kind: 'text', text: buildExtractionPrompt(hh.project()!, '') });
    call.reply(`\`\`\`json\n${REPLY}\n\`\`\``);
    await reading;
    expect(readingsInProgress.has('doc_1')).toBe(false);
    const stored = hh.project()!.documents![0];
    expect(stored.status).toBe('done');
    expect(stored.extraction).toMatchObject({ title: 'Viabilidad', authors: ['Pérez, J.', 'Li'], year: 2020, provider: 'openai', model: 'gpt-5', at: 99 });
    expect((stored.extraction as { items: ExtractionItem[] }).items).toHaveLength(1);
  });

  it('records a reply that is not JSON as the error, and a stale reading after a restart', async () => {
    const hh = host(project({ documents: [doc()] }));
    const reading = analyzeDocument(hh, doc());
    await h.model.waitForCalls(1);
    h.model.calls[0].reply('Lo siento, no puedo.');
    await expect(reading).rejects.toMatchObject({ code: 'BAD_RESPONSE' });
    expect(hh.project()!.documents![0]).toMatchObject({ status: 'error', error: 'La respuesta del modelo no es JSON válido' });
    expect(documentStatus(doc({ status: 'analyzing' }))).toBe('stale');
  });

  it('drops a result whose project was closed', async () => {
    const hh = host(project({ documents: [doc()] }));
    const reading = analyzeDocument(hh, doc());
    await h.model.waitForCalls(1);
    hh.close();
    h.model.calls[0].reply(REPLY);
    await reading;
    expect(hh.project()).toBeNull();
    expect(readingsInProgress.size).toBe(0);
  });

  it('puts an answered question first and an unanswered one with no items', async () => {
    const hh = host(project({ documents: [doc({ queries: [{ id: 'q_0', question: 'vieja', items: [], at: 1, usage: { calls: 1, inputTokens: 0, outputTokens: 0 } }] })] }));
    const asking = askDocument(hh, doc(), ' ¿tinción? ');
    await h.model.waitForCalls(1);
    h.model.calls[0].reply('{"notFound":true,"items":[{"text":"ignorado"}]}');
    const query = await asking;
    expect(query).toMatchObject({ question: '¿tinción?', items: [] });
    expect((hh.project()!.documents![0].queries as { id: string }[]).map((q) => q.id)).toEqual([query.id, 'q_0']);
  });
});

describe('applying items', () => {
  const withDoc = (extra: Partial<Project> = {}) => {
    const it1 = item({ evidence: [{ page: 4 }] });
    const d = doc({ extraction: { items: [it1], provider: 'openai', model: 'gpt-5', at: 1, usage: { calls: 1, inputTokens: 0, outputTokens: 0 } } });
    return { hh: host(project({ documents: [d], ...extra })), d, it1 };
  };
  const itemOf = (p: Project) => (p.documents![0].extraction as { items: ExtractionItem[] }).items[0];

  it('adds a bullet right after the last text of the rules, twice when applied twice, and undoes', () => {
    const { hh, d, it1 } = withDoc({ prompt: { about: '', rules: '- Uno\n\n  \n', versions: [{ id: 'v_1', name: 'v1', createdAt: 1, about: '', rules: '- Uno\n\n  \n' }], baseVersionId: 'v_1' } });
    const undo = applyItemToPrompt(hh, d, it1, 'rules');
    expect(hh.project()!.prompt.rules).toBe('- Uno\n- Excluir células cortadas por el borde. [paper, p. 4]');
    expect(hh.project()!.prompt.baseVersionId).toBeUndefined();
    expect(itemOf(hh.project()!).appliedTo).toEqual(['rules']);
    applyItemToPrompt(hh, d, it1, 'rules');
    expect(hh.project()!.prompt.rules.split('\n')).toHaveLength(3);
    expect(itemOf(hh.project()!).appliedTo).toEqual(['rules']);
    undo();
    expect(hh.project()!.prompt.rules).toBe('- Uno\n\n  \n');
    expect(itemOf(hh.project()!).appliedTo).toBeUndefined();
  });

  it('puts the text alone into an empty about text', () => {
    const { hh, d, it1 } = withDoc();
    applyItemToPrompt(hh, d, it1, 'about');
    expect(hh.project()!.prompt.about).toBe('Excluir células cortadas por el borde. [paper, p. 4]');
  });

  it('replaces a matching label description, or creates the label, and undoes either', () => {
    const { hh, d, it1 } = withDoc();
    const undoReplace = applyItemToLabel(hh, d, it1, ' «vívas» ');
    expect(hh.project()!.labels[0].description).toBe('Excluir células cortadas por el borde. [paper, p. 4]');
    expect(itemOf(hh.project()!).appliedTo).toEqual(['label:l_v']);
    undoReplace();
    expect(hh.project()!.labels[0].description).toBe('  Redondas y refringentes ');

    const undoCreate = applyItemToLabel(hh, d, it1, ' Apoptóticas ');
    const created = hh.project()!.labels[2];
    expect(created).toMatchObject({ name: 'Apoptóticas', color: expect.any(String) });
    expect(itemOf(hh.project()!).appliedTo).toEqual([`label:${created.id}`]);
    // A training mark on the new label keeps it.
    hh.update((p) => ({ ...p, trainingImages: [{ id: 'img_1', name: 'a.png', width: 1, height: 1, addedAt: 1, marks: [{ id: 'm_1', shape: 'rect', x: 0, y: 0, w: 1, h: 1, labelId: created.id }] }] }));
    undoCreate();
    expect(hh.project()!.labels).toHaveLength(3);
  });
});

describe('proposal', () => {
  it('splits proposed labels by whether the project has them', () => {
    const proposal = proposalFromReply(
      '{"about":" A ","rules":3,"labels":[{"name":"Vivas","description":" d1 "},{"name":"Raras","description":"d2"},{"name":"","description":"x"}],"newLabels":[{"name":"«vivas»","description":"dup"},{"name":"Mitosis","description":" "}]}',
      [{ ...LABELS[0], name: 'vivas' }],
      { calls: 1, inputTokens: 1, outputTokens: 1 },
    );
    expect(proposal).toMatchObject({ about: 'A', rules: '', labels: [{ name: 'Vivas', description: 'd1' }], newLabels: [{ name: 'Raras', description: 'd2' }] });
  });

  it('sends one text part and writes nothing', async () => {
    const p = project();
    const hh = host(p);
    const proposing = proposePrompt(hh, []);
    await h.model.waitForCalls(1);
    expect(h.model.calls[0].parts).toHaveLength(1);
    h.model.calls[0].reply('{"about":"x"}');
    await proposing;
    await settle();
    expect(hh.project()).toBe(p);
  });

  it('saves a backup version only when a text has content, without making it current', () => {
    const blank = host(project());
    expect(saveVersionBeforeLiterature(blank, Date.UTC(2025, 2, 5, 12))).toBeUndefined();
    expect(blank.project()!.prompt.versions).toEqual([]);
    const hh = host(project({ prompt: { about: 'a', rules: '', versions: [{ id: 'v_1', name: 'v1', createdAt: 1, about: 'a', rules: '' }], baseVersionId: 'v_1' } }));
    expect(saveVersionBeforeLiterature(hh, Date.UTC(2025, 2, 5, 12))).toBe('Antes de bibliografía 05 de mar de 2025');
    expect(hh.project()!.prompt.versions).toHaveLength(2);
    expect(hh.project()!.prompt.baseVersionId).toBe('v_1');
  });
});
