// The documents tab in the real window: a PDF added through the (answered)
// native file dialog is stored in the project's docs/ folder and shown in the
// embedded PDF frame; a fake Gemini on 127.0.0.1 reads it into cited items
// and proposes a prompt from them, which is applied to the prompt; the
// document removed takes its file with it. project.json is checked on disk.
// Screenshots go to e2e/.artifacts/documents-desktop/.
// Needs a test build (see testBuild.mjs).
// Run under: dbus-run-session -- xvfb-run -a node e2e/desktop/documents.test.mjs
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { startDriver, waitFor } from './driver.mjs';
import { answerFileDialog, backToProject, clickStartingWith, pageEval, samplePdf, saveGeminiKey, signInLocally, startKeyring, testSandbox, waitSaved as waitSavedOn } from './testBuild.mjs';

const { check, fail, finish } = createRunner();
const KEY = 'AIzaTEST-documentos-0123456789';
const PROJECT = 'Bibliografía HeLa';
const PDF_NAME = 'protocolo-azul-tripan.pdf';
const shotDir = path.join(artifacts, 'documents-desktop');


const EXTRACTION = {
  title: 'Protocolo de tinción con azul tripán',
  authors: ['Gómez, L.', 'Ibarra R'],
  year: 2018,
  journal: 'Protocol Exchange',
  doi: '10.1038/protex.2018.001',
  summary: 'Protocolo para contar células viables con azul tripán al 0,4 %.',
  items: [
    { kind: 'staining', title: 'Azul tripán', text: 'Las células muertas se tiñen de azul.', evidence: [{ page: 1, quote: 'Dead cells stain blue' }] },
    { kind: 'exclusion', title: 'Restos', text: 'No contar restos ni burbujas.', evidence: [{ page: 1 }] },
  ],
};

const PROPOSAL = {
  about: 'Células teñidas con azul tripán al 0,4 % [Gómez y Ibarra 2018, p. 1].',
  rules: '- No contar restos ni burbujas [Gómez y Ibarra 2018, p. 1]',
  labels: [],
  newLabels: [{ name: 'Muertas', description: 'Teñidas de azul [Gómez y Ibarra 2018, p. 1].' }],
};

/** A Gemini stand-in: model listing for the test's key; a PDF part gets the extraction, the proposal prompt the proposal. */
function fakeProvider() {
  const state = { readings: 0, proposals: 0, pdfBytes: 0 };
  const reply = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      if (req.headers['x-goog-api-key'] !== KEY) return reply(res, 400, { error: { code: 400, message: 'API key not valid.', status: 'INVALID_ARGUMENT' } });
      if (req.method === 'GET' && req.url.startsWith('/v1beta/models')) {
        return reply(res, 200, { models: [{ name: 'models/gemini-2.5-flash', supportedGenerationMethods: ['generateContent'] }] });
      }
      if (req.method !== 'POST' || !/^\/v1beta\/models\/[^:]+:generateContent/.test(req.url)) return reply(res, 404, { error: { code: 404, message: 'not found' } });
      const parts = JSON.parse(Buffer.concat(chunks).toString('utf8')).contents[0].parts;
      const pdf = parts.find((p) => p.inline_data?.mime_type === 'application/pdf');
      let answer;
      if (pdf) {
        state.readings += 1;
        state.pdfBytes = Buffer.from(pdf.inline_data.data, 'base64').length;
        answer = EXTRACTION;
      } else {
        state.proposals += 1;
        answer = PROPOSAL;
      }
      reply(res, 200, {
        candidates: [{ content: { role: 'model', parts: [{ text: '```json\n' + JSON.stringify(answer) + '\n```' }] }, finishReason: 'STOP' }],
        usageMetadata: { promptTokenCount: 2400, candidatesTokenCount: 600 },
        modelVersion: 'gemini-2.5-flash',
      });
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, state, base: `http://127.0.0.1:${server.address().port}` })));
}

let keyring;
let provider;
let session;
try {
  const sandbox = testSandbox();
  fs.mkdirSync(shotDir, { recursive: true });
  keyring = await startKeyring(sandbox.home);
  provider = await fakeProvider();
  sandbox.env.QUORVEL_TEST_PROVIDER_BASE = provider.base;
  const pdfPath = path.join(sandbox.dir, PDF_NAME);
  const pdf = samplePdf();
  fs.writeFileSync(pdfPath, pdf);

  session = await startDriver(sandbox);
  const page = pageEval(session);
  const shot = (name) => session.screenshot(path.join(shotDir, name));
  const projectsDir = path.join(sandbox.home, 'Documents/Quorvel');
  let projectDir;
  const stored = () => JSON.parse(fs.readFileSync(path.join(projectDir, 'project.json'), 'utf8'));
  const waitSaved = (what, predicate) => waitSavedOn(what, () => predicate(stored()), 20000);

  await signInLocally(session);

  await check('a project with a Gemini key in the keyring', async () => {
    await page("__t.click('Crear el primer proyecto')");
    await waitFor(() => page("!!document.querySelector('#project-name')"), 5000, 'el diálogo de proyecto');
    await page(`__t.type('#project-name', ${JSON.stringify(PROJECT)})`);
    await waitFor(() => page("__t.click('Crear proyecto')"), 5000, 'el botón Crear proyecto');
    await waitFor(() => page("!!document.querySelector('.workspace')"), 10000, 'el proyecto abierto');
    const folders = fs.readdirSync(projectsDir).filter((d) => fs.existsSync(path.join(projectsDir, d, 'project.json')));
    assert(folders.length === 1, `carpetas: ${folders}`);
    projectDir = path.join(projectsDir, folders[0]);
    await saveGeminiKey(page, KEY);
    await backToProject(page, PROJECT);
  });

  let docId;
  await check('a PDF added to the project is stored in docs/ and shown in the PDF frame', async () => {
    await waitFor(() => clickStartingWith(page, 'Documentos', 'nav'), 5000, 'la solapa Documentos');
    await waitFor(() => page("__t.text().includes('Agregá papers o protocolos')"), 5000, 'la invitación a agregar PDF');
    await shot('empty-dark.png');
    await answerFileDialog(session, [pdfPath]);
    await page("__t.click('Agregar PDF')");
    await waitFor(() => page("__t.text().includes('Se agregó 1 documento')"), 10000, 'el documento agregado');
    await waitSaved('el documento en project.json', (p) => p.documents?.length === 1 && p.documents[0].status === 'pending');
    const doc = stored().documents[0];
    docId = doc.id;
    assert(doc.name === PDF_NAME && doc.sizeBytes === pdf.length && doc.pages === 1, `registro: ${JSON.stringify(doc)}`);
    const onDisk = path.join(projectDir, 'docs', `${docId}.pdf`);
    assert(fs.readFileSync(onDisk).equals(pdf), 'el PDF guardado no es el elegido');
    const src = await waitFor(
      () => page(`document.querySelector('iframe[title=${JSON.stringify(`Documento ${PDF_NAME}`)}]')?.src ?? false`),
      10000,
      'el marco del PDF',
    );
    assert(String(src).startsWith('blob:'), `marco: ${src}`);
  });

  await check('the fake provider reads the PDF; its proposal is applied to the prompt', async () => {
    await page("__t.click('Analizar con IA')");
    await waitFor(() => page("document.querySelector('[role=dialog]')?.innerText.includes('Costo estimado')"), 5000, 'el diálogo de lectura');
    await shot('analyze-dialog-dark.png');
    await page("__t.click('Analizar', '[role=dialog]')");
    await waitFor(() => page(`__t.text().includes(${JSON.stringify(`Listo: «${PDF_NAME}» analizado`)})`), 20000, 'la lectura terminada');
    assert(provider.state.readings === 1 && provider.state.pdfBytes === pdf.length, `lecturas: ${JSON.stringify(provider.state)}`);
    await waitSaved('la extracción en project.json', (p) => p.documents[0].status === 'done' && p.documents[0].extraction?.items?.length === 2);
    await page("__t.click('Marcar todo')");
    await shot('extraction-dark.png');
    await waitFor(() => clickStartingWith(page, 'Proponer prompt desde la bibliografía'), 5000, 'el botón de propuesta');
    await waitFor(() => page("document.querySelector('[role=dialog]')?.innerText.includes('Compará con el texto actual')"), 20000, 'la propuesta');
    await shot('proposal-dark.png');
    await page("__t.click('Aplicar', '[role=dialog]')");
    await page("__t.click('Crear etiqueta', '[role=dialog]')");
    await page("__t.click('Listo', '[role=dialog]')");
    assert(provider.state.proposals === 1, `propuestas pedidas: ${provider.state.proposals}`);
    await waitSaved('el prompt propuesto en project.json', (p) => p.prompt.about === PROPOSAL.about);
    const saved = stored();
    assert(saved.labels.some((l) => l.name === 'Muertas'), `etiquetas: ${saved.labels.map((l) => l.name)}`);
    // A blank prompt keeps no backup version.
    assert(saved.prompt.versions.length === 0, `versiones: ${JSON.stringify(saved.prompt.versions)}`);
  });

  await check('removing the document removes its file and its extraction', async () => {
    await page(`__t.click(${JSON.stringify(`Quitar ${PDF_NAME}`)})`);
    await waitFor(() => page("__t.click('Quitar', '[role=dialog]')"), 5000, 'la confirmación');
    await waitSaved('el documento quitado de project.json', (p) => (p.documents ?? []).length === 0);
    await waitFor(async () => !fs.existsSync(path.join(projectDir, 'docs', `${docId}.pdf`)), 5000, 'el archivo borrado');
    assert(stored().prompt.about === PROPOSAL.about, 'quitar el documento cambió el prompt');
  });
} catch (err) {
  fail('documents in the real window', err);
} finally {
  await session?.close().catch(() => undefined);
  keyring?.kill();
  provider?.server.close();
}
finish();
