// The documents tab in headless Chromium: bundles a test page with the real
// tab over a project whose PDFs sit in browser storage, answers the AI
// provider's requests inside the browser (nothing leaves 127.0.0.1), reads a
// document, asks for a prompt proposal and applies it, and saves screenshots
// in both themes to e2e/.artifacts/.
// Run: node e2e/browser/documents.test.mjs
import path from 'node:path';
import { artifacts, assert, createRunner } from '../harness.mjs';
import { runPageTest } from '../testPages.mjs';

const runner = createRunner();
const { check } = runner;

const EXTRACTION = {
  title: 'Protocolo de tinción con azul tripán',
  authors: ['Gómez, L.', 'Ibarra R'],
  year: 2018,
  journal: 'Protocol Exchange',
  doi: 'no es un doi',
  summary: 'Protocolo para contar células viables con azul tripán.',
  items: [
    { kind: 'context', title: 'Objetivo', text: 'Contar células viables y no viables con azul tripán al 0,4 %.', evidence: [{ page: 1, quote: 'Trypan blue 0.4%' }] },
    { kind: 'exclusion', title: 'Restos', text: 'No contar restos celulares ni burbujas.', evidence: [{ page: 2 }] },
  ],
};

const PROPOSAL = {
  about: 'Células HeLa teñidas con azul tripán al 0,4 %, objetivo 10x [Gómez y Ibarra 2018, p. 1].',
  rules: '- Vivas: sin tinción azul [Gómez y Ibarra 2018, p. 1]\n- No contar restos ni burbujas [Gómez y Ibarra 2018, p. 2]',
  labels: [{ name: 'Vivas', description: 'Redondas y sin azul [Gómez y Ibarra 2018, p. 1].' }],
  newLabels: [{ name: 'Restos', description: 'Fragmentos sin núcleo.' }],
};

const errors = [];
const providerCalls = [];
await runPageTest(runner, 'documents page', async (pages) => {
  const context = await pages.browser.newContext({ viewport: { width: 1280, height: 820 } });
  // The provider answers inside the browser; every other outside address is refused.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    if (url.href === 'https://api.openai.com/v1/chat/completions') {
      const body = JSON.parse(route.request().postData() ?? '{}');
      const parts = body.messages?.[0]?.content ?? [];
      const text = parts.filter((p) => p.type === 'text').map((p) => p.text).join('\n');
      const hasPdf = parts.some((p) => p.type === 'file' && p.file?.file_data?.startsWith('data:application/pdf;base64,JVBER'));
      providerCalls.push({ text, hasPdf });
      const reply = text.startsWith('Sos un asistente de laboratorio. Con datos extraídos') ? PROPOSAL : EXTRACTION;
      return route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({
          model: 'gpt-5',
          choices: [{ message: { content: '```json\n' + JSON.stringify(reply) + '\n```' }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 6000, completion_tokens: 1500 },
        }),
      });
    }
    return route.abort();
  });

  const open = (theme, view) => pages.open(context, 'documents', { errors, ready: 'documentsTest', mount: [theme, view] });
  const shot = (page, name, theme) => page.screenshot({ path: path.join(artifacts, `documents-${name}-${theme}.png`) });

  for (const theme of ['dark', 'light']) {
    await check(`empty documents tab (${theme})`, async () => {
      const page = await open(theme, 'empty');
      await page.getByText('Agregá papers o protocolos').waitFor();
      await page.getByRole('button', { name: 'Agregar PDF' }).waitFor();
      await shot(page, 'empty', theme);
      await page.close();
    });

    await check(`document list, viewer and extraction (${theme})`, async () => {
      const page = await open(theme, 'list');
      const frame = page.locator('iframe[title="Documento perez-2020-viabilidad-hela.pdf"]');
      await frame.waitFor();
      assert((await frame.getAttribute('src')).startsWith('blob:'), 'the frame does not show the stored PDF');
      await page.getByText('Pérez et al. · 2020 · Cytometry Part A').waitFor();
      await page.getByRole('button', { name: 'DOI' }).waitFor();
      await page.getByText('Interrumpido').waitFor();
      await page.getByText('Con error').waitFor();
      await page.getByRole('button', { name: 'p. 4' }).first().click();
      await page.getByText('Página 4', { exact: true }).waitFor();
      assert((await frame.getAttribute('src')).endsWith('#page=4'), 'page 4 not asked of the frame');
      await page.getByRole('checkbox', { name: 'Marcar «Vivas»' }).check();
      await page.getByText('5 datos · 1 marcado').waitFor();
      await shot(page, 'list', theme);

      await page.getByRole('option', { name: /revision-2019\.pdf/ }).click();
      await page.getByText('No se pudo leer el documento').waitFor();
      await shot(page, 'error', theme);
      await page.close();
    });
  }

  await check('a document read by the fake provider and its proposal applied to the prompt', async () => {
    const page = await open('dark', 'list');
    await page.getByRole('option', { name: /protocolo-tincion\.pdf/ }).click();
    await page.getByRole('button', { name: 'Analizar con IA' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Costo estimado').waitFor();
    await shot(page, 'analyze-dialog', 'dark');
    await dialog.getByRole('button', { name: 'Analizar', exact: true }).click();
    await page.getByText('Listo: «protocolo-tincion.pdf» analizado').waitFor();
    await page.getByText('Protocolo para contar células viables con azul tripán.').waitFor();
    assert(providerCalls.length === 1 && providerCalls[0].hasPdf, 'the reading did not send the PDF');
    assert(providerCalls[0].text.includes('- Nombre: Viabilidad HeLa'), 'the reading prompt lacks the project');
    assert((await page.getByRole('button', { name: 'DOI' }).count()) === 0, 'a link for a value that is not a DOI');

    await page.getByRole('button', { name: 'Marcar todo' }).click();
    await page.getByRole('button', { name: /Proponer prompt desde la bibliografía/ }).click();
    const proposal = page.getByRole('dialog');
    await proposal.getByText('De qué se trata').waitFor();
    assert(providerCalls.length === 2, `${providerCalls.length} requests after opening the proposal`);
    await proposal.getByText(/^2 datos de 1 documento · OpenAI · US\$/).waitFor();
    await shot(page, 'proposal', 'dark');
    await proposal.getByRole('button', { name: 'Aplicar' }).first().click();
    await page.getByText(/^Se guardó la versión «Antes de bibliografía /).waitFor();
    await proposal.getByRole('button', { name: 'Listo' }).click();
    const prompt = await page.evaluate(() => window.documentsTest.state().project.prompt);
    assert(prompt.about === 'Células HeLa teñidas con azul tripán al 0,4 %, objetivo 10x [Gómez y Ibarra 2018, p. 1].', `about: ${prompt.about}`);
    assert(prompt.versions.length === 1 && prompt.versions[0].about === 'Células HeLa teñidas con azul tripán.', 'no backup version');
    assert(providerCalls.length === 2, 'the proposal was asked more than once');
    await page.close();
  });

  assert(errors.length === 0, `page errors: ${errors.join(' | ')}`);
});
