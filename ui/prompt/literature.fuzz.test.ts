// Literature replies as models write them, damaged: a reading, a proposal
// or a DOI ends in checked fields (items with text, known kinds, usable
// evidence; labels split by the project's) or in the BAD_RESPONSE refusal,
// and what is read can be cited.

import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import type { BibliographyDocument, Label } from '../project/types';
import { ProviderError } from '../providers/errors';
import { fuzzProperty, fuzzTestTimeout, jsonWithKeys, mutatedText } from '../../tests/ui/testFuzz';
import { citeItem, doiLink, extractionFromReply, itemKinds, proposalFromReply, shortCitation } from './literature';

const labels: Label[] = [
  { id: 'l_viva', name: 'Viva', description: 'Célula clara', color: '#22c55e' },
  { id: 'l_muerta', name: 'Muerta', description: 'Azul', color: '#ef4444' },
];
const usage = { calls: 1, inputTokens: 10, outputTokens: 20 };

const SEEDS = [
  '{"title":"Viabilidad con azul tripán","authors":["Pérez, A.","J. García","Rossi M"],"year":2020,"journal":"Cell Rep","doi":"10.1016/j.celrep.2020.01.001",' +
    '"summary":"Método","items":[{"kind":"label","title":"Viva","text":"Excluye el colorante","labelName":"Viva","evidence":[{"page":3,"quote":"viable cells"},{"page":"4"}]},' +
    '{"kind":"rule","text":"Contar una vez","evidence":[{"page":-1},{"quote":""}]}]}',
  '```json\n{"about":"Células HeLa","rules":"Contá las azules","labels":[{"name":"viva","description":"clara"}],"newLabels":[{"name":"Apoptótica","description":"Encogida"},{"name":"VIVA","description":"otra"}]}\n```',
  'Respuesta: {"items":[{"kind":"sample","text":"  HeLa  "}],"year":"1999"} fin',
  '{"items":[{"text":"x","evidence":[{"page":1e309}]}],"authors":[1,"",null,"Solo"],"year":1700}',
];

const TOKENS = ['{', '}', '[', ']', ',', ':', '"', '```json', '"items"', '"kind"', '"text"', '"title"', '"evidence"', '"page"', '"quote"', '"authors"',
  '"year"', '"doi"', '"labels"', '"newLabels"', '"name"', '"description"', '"about"', '"rules"', '"labelName"', '"toString"', '"__proto__"', '"label"',
  '1e309', '-0', 'null', '"10.1000/x y"', '"https://doi.org/10.1%2"'];

const KEYS = ['items', 'kind', 'text', 'title', 'evidence', 'page', 'quote', 'authors', 'year', 'journal', 'doi', 'summary', 'labelName',
  'labels', 'newLabels', 'name', 'description', 'about', 'rules', 'label', 'sample', 'rule'];

const reply = fc.oneof(
  { weight: 3, arbitrary: mutatedText(SEEDS, TOKENS) },
  { weight: 2, arbitrary: jsonWithKeys(KEYS).map((v) => JSON.stringify(v) ?? '') },
);

function readOrRefuse<T>(read: () => T): T | undefined {
  try {
    return read();
  } catch (error) {
    expect(error).toBeInstanceOf(ProviderError);
    expect((error as ProviderError).code).toBe('BAD_RESPONSE');
    return undefined;
  }
}

function check(text: string): void {
  const extraction = readOrRefuse(() => extractionFromReply(text));
  if (extraction) {
    for (const item of extraction.items) {
      expect(item.text.trim()).toBe(item.text);
      expect(item.text).not.toBe('');
      expect(itemKinds).toContain(item.kind);
      expect(typeof item.title === 'string' && item.title !== '').toBe(true);
      for (const e of item.evidence ?? []) {
        if (e.page !== undefined) expect(Number.isInteger(e.page) && e.page > 0).toBe(true);
        if (e.quote !== undefined) expect(Array.from(e.quote).length).toBeLessThanOrEqual(300);
      }
    }
    for (const a of extraction.authors ?? []) expect(typeof a).toBe('string');
    if (extraction.year !== undefined) expect(Number.isFinite(extraction.year) && extraction.year > 1800).toBe(true);
    const doc: BibliographyDocument = { id: 'doc_1', name: 'articulo.pdf', extraction: { ...extraction, provider: 'gemini', model: 'm', at: 0, usage } };
    expect(typeof shortCitation(doc)).toBe('string');
    for (const item of extraction.items) expect(citeItem(doc, item)).toMatch(/^\[.*\]$/s);
    const link = doiLink(extraction.doi);
    if (link !== undefined) expect(new URL(link).origin).toBe('https://doi.org');
  }
  const proposal = readOrRefuse(() => proposalFromReply(text, labels, usage));
  if (proposal) {
    const names = [...proposal.labels, ...proposal.newLabels].map((l) => l.name.toLowerCase());
    expect(new Set(names).size).toBe(names.length);
    for (const l of [...proposal.labels, ...proposal.newLabels]) expect(l.name !== '' && l.description !== '').toBe(true);
  }
}

describe('literature replies, damaged', () => {
  it('end in checked fields that can be cited, or in the BAD_RESPONSE refusal', () => {
    fuzzProperty('literature', reply, check, { runs: 3000 });
  }, fuzzTestTimeout);

  it('a DOI link never leaves the resolver, whatever the stored text', () => {
    const doi = mutatedText(['10.1016/j.celrep.2020.01.001', 'https://doi.org/10.1000/a%2Fb', 'http://dx.doi.org/10.5555/x?y#z'],
      ['/', '%', '%2F', '..', '?', '#', '@', ':', 'javascript:', '\n', ' ', '%0A', 'https://evil.example/']);
    fuzzProperty('literatureDoi', doi, (text) => {
      const link = doiLink(text);
      if (link === undefined) return;
      const url = new URL(link);
      expect(url.origin).toBe('https://doi.org');
      expect(url.pathname.startsWith('/10.')).toBe(true);
    }, { runs: 3000, share: 0.2 });
  }, fuzzTestTimeout);
});
