import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../project/appStore';
import { newProject } from '../project/model';
import type { Label, Mark, Project, PromptVersion, TrainingImage } from '../project/types';
import { buildPromptPreview } from '../detection/requests';

vi.mock('../images/useStoredImageUrl', () => ({
  useStoredImageUrl: () => undefined,
  useStoredPicture: () => ({ preview: undefined, src: undefined, wantFull: () => undefined }),
}));

const { PromptTab } = await import('./PromptTab');

const initial = appStore.getState();
const version = (id: string, name: string, createdAt: number, about: string, rules = ''): PromptVersion => ({ id, name, createdAt, about, rules });
const label = (id: string, name: string, description = ''): Label => ({ id, name, description, color: '#22c55e' });
const marks = (labelId: string, n: number): Mark[] =>
  Array.from({ length: n }, (_, i) => ({ id: `${labelId}_${i}`, shape: 'rect', x: 0.1, y: 0.1, w: 0.1, h: 0.1, labelId }));
const training = (id: string, list: Mark[]): TrainingImage => ({ id, name: `${id}.png`, width: 100, height: 100, addedAt: 1, marks: list });

function open(extra: Partial<Project> = {}, prompt: Partial<Project['prompt']> = {}) {
  const base = newProject({ name: 'P', description: '', provider: 'gemini', model: 'gemini-3.8-flash' }, 1);
  appStore.setState({ project: { ...base, ...extra, prompt: { ...base.prompt, ...prompt } }, toasts: [] });
}
const prompt = () => appStore.getState().project!.prompt;
const saveButton = () => screen.getByRole('button', { name: 'Guardar versión' });
const toasts = () => appStore.getState().toasts.map((t) => [t.text, t.kind]);
const versionRows = () => Array.from(document.querySelectorAll('.prompt-version')).map((row) => row.textContent);

beforeEach(() => appStore.setState(initial, true));
afterEach(cleanup);

describe('prompt texts and versions', () => {
  it('saves a version under the default name, then loses the marker on typing and does not regain it', async () => {
    const user = userEvent.setup();
    open({}, { about: 'Células HeLa' });
    render(<PromptTab />);
    expect(document.querySelector('.prompt-status')).toHaveTextContent('Sin versión guardada');
    expect(screen.getByText(/Todavía no guardaste versiones/)).toBeInTheDocument();
    expect(screen.queryByText('Borrador actual')).toBeNull();

    await user.click(saveButton());
    const dialog = screen.getByRole('dialog', { name: 'Guardar versión del prompt' });
    const name = within(dialog).getByLabelText('Nombre');
    expect(name).toHaveValue('v1');
    expect(name).toHaveFocus();
    await user.clear(name);
    await user.type(name, '   {Enter}');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(prompt().versions.map((v) => [v.name, v.about])).toEqual([['v1', 'Células HeLa']]);
    expect(prompt().baseVersionId).toBe(prompt().versions[0].id);
    expect(prompt().versions[0].id).toMatch(/^v_[0-9a-f]{16}$/);
    expect(toasts()).toEqual([['Versión «v1» guardada', 'ok']]);
    expect(screen.getByText('Versión «v1»')).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
    expect(saveButton()).toHaveAttribute('title', 'No hay cambios desde la última versión');
    expect(versionRows()).toEqual([expect.stringMatching(/^v1 · .*Actual$/)]);

    const about = screen.getByLabelText('De qué se trata');
    await user.type(about, 's');
    expect(prompt().about).toBe('Células HeLas');
    expect(screen.getByText('Sin versión guardada')).toBeInTheDocument();
    expect(saveButton()).toBeEnabled();
    expect(versionRows()[0]).toMatch(/^Borrador actualsin guardar$/);
    await user.type(about, '{Backspace}');
    expect(prompt().about).toBe('Células HeLa');
    expect(prompt().baseVersionId).toBeUndefined();
    expect(saveButton()).toBeEnabled();
    expect(screen.getByText('Sin versión guardada')).toBeInTheDocument();
  });

  it('opens the name field with the offered name selected, so typing replaces it', async () => {
    const user = userEvent.setup();
    open({}, { about: 'Células HeLa', versions: [version('v_a', 'v1', 1, 'x')] });
    render(<PromptTab />);
    await user.click(saveButton());
    const name = within(screen.getByRole('dialog', { name: 'Guardar versión del prompt' })).getByLabelText('Nombre') as HTMLInputElement;
    expect(name).toHaveFocus();
    expect([name.value, name.selectionStart, name.selectionEnd]).toEqual(['v2', 0, 2]);
    await user.keyboard('v2 · ignora bordes{Enter}');
    expect(prompt().versions.map((v) => v.name)).toEqual(['v1', 'v2 · ignora bordes']);
  });

  it('keeps untrimmed texts and a typed name; names need not be unique', async () => {
    const user = userEvent.setup();
    open({}, { versions: [version('v_a', 'base', 1, 'x'), version('v_b', 'otra', 2, 'y'), version('v_c', 'c', 3, 'z')] });
    render(<PromptTab />);
    expect(saveButton()).toBeDisabled();
    expect(saveButton()).not.toHaveAttribute('title');
    await user.type(screen.getByLabelText('Lógica y reglas'), ' Ignorar bordes ');
    expect(prompt().rules).toBe(' Ignorar bordes ');
    await user.click(saveButton());
    const name = screen.getByLabelText('Nombre');
    expect(name).toHaveValue('v4');
    await user.clear(name);
    await user.type(name, '  base ');
    await user.click(screen.getByRole('button', { name: 'Guardar' }));
    expect(prompt().versions.map((v) => v.name)).toEqual(['base', 'otra', 'c', 'base']);
    expect(prompt().versions[3].rules).toBe(' Ignorar bordes ');
  });

  it('lists versions newest first and restores at once when there is no draft', async () => {
    const user = userEvent.setup();
    open({}, {
      about: 'actual',
      versions: [version('v_1', 'primera', 1000, 'uno', 'r1'), version('v_3', 'tercera', 3000, 'tres'), version('v_2', 'segunda', 2000, 'actual')],
      baseVersionId: 'v_2',
    });
    render(<PromptTab />);
    expect(versionRows().map((r) => r!.split(' · ')[0])).toEqual(['tercera', 'segunda', 'primera']);
    const current = document.querySelector('.prompt-version.is-current')!;
    expect(current).toHaveTextContent('segunda');
    expect(within(current as HTMLElement).queryByRole('button', { name: 'Restaurar' })).toBeNull();

    const rows = document.querySelectorAll<HTMLElement>('.prompt-version');
    await user.click(within(rows[2]).getByRole('button', { name: 'Restaurar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect([prompt().about, prompt().rules, prompt().baseVersionId]).toEqual(['uno', 'r1', 'v_1']);
    expect(toasts()).toEqual([['Se restauró «primera»', 'ok']]);
    expect(screen.getByText('Versión «primera»')).toBeInTheDocument();
  });

  it('asks before a draft is replaced; cancelling keeps the draft', async () => {
    const user = userEvent.setup();
    open({}, { about: 'mi borrador', versions: [version('v_1', 'v1', 1000, 'guardado')] });
    render(<PromptTab />);
    await user.click(screen.getByRole('button', { name: 'Restaurar' }));
    const dialog = screen.getByRole('dialog', { name: 'Restaurar «v1»' });
    expect(dialog).toHaveTextContent(
      'El borrador actual tiene cambios sin guardar como versión y se van a reemplazar. Si querés conservarlos, guardalos primero como versión.',
    );
    await user.click(within(dialog).getByRole('button', { name: 'Cancelar' }));
    expect(prompt().about).toBe('mi borrador');
    expect(toasts()).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Restaurar' }));
    await user.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Restaurar' }));
    expect([prompt().about, prompt().baseVersionId]).toEqual(['guardado', 'v_1']);
    expect(toasts()).toEqual([['Se restauró «v1»', 'ok']]);
  });

  it('restores blank texts without asking', async () => {
    const user = userEvent.setup();
    open({}, { about: '  ', rules: '\n', versions: [version('v_1', 'v1', 1000, 'guardado')] });
    render(<PromptTab />);
    expect(screen.queryByText('Borrador actual')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Restaurar' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(prompt().about).toBe('guardado');
  });
});

describe('labels and preview', () => {
  it('shows each label with its description and example count, warning below five', async () => {
    const user = userEvent.setup();
    open({
      labels: [label('l_a', 'Viva', 'Núcleo azul'), label('l_b', 'Muerta'), label('l_c', 'Mitosis')],
      trainingImages: [training('t1', [...marks('l_a', 3), ...marks('l_b', 1)]), training('t2', [...marks('l_a', 2), ...marks('l_c', 4)])],
    });
    render(<PromptTab />);
    const rows = Array.from(document.querySelectorAll<HTMLElement>('.prompt-label'));
    expect(rows.map((r) => r.textContent)).toEqual([
      'VivaNúcleo azul5 ejemplos',
      'MuertaSin descripción: conviene agregar una para guiar a la IA1 ejemplo · pocos',
      'MitosisSin descripción: conviene agregar una para guiar a la IA4 ejemplos · pocos',
    ]);
    expect(rows[1].querySelector('.is-few')).toHaveAttribute('title', 'Recomendado: al menos 5 ejemplos');
    expect(rows[0].querySelector('.is-few')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'Editar en Entrenamiento' }));
    expect(appStore.getState().view).toEqual({ kind: 'project', tab: 'training' });
  });

  it('without labels says where to make them', () => {
    open();
    render(<PromptTab />);
    expect(screen.getByText(/No hay etiquetas\. Crealas marcando células en Entrenamiento/)).toBeInTheDocument();
  });

  it('opens the final prompt, which follows every change of the project', async () => {
    const user = userEvent.setup();
    open({ labels: [label('l_a', 'Viva')], trainingImages: [training('t1', marks('l_a', 2))] }, { about: 'HeLa' });
    render(<PromptTab />);
    const head = screen.getByRole('button', { name: /Vista previa del prompt final/ });
    expect(head).toHaveAttribute('aria-expanded', 'false');
    expect(document.querySelector('.prompt-preview-text')).toBeNull();
    await user.click(head);
    expect(head).toHaveAttribute('aria-expanded', 'true');
    const text = () => document.querySelector('.prompt-preview-text')!.textContent;
    expect(text()).toBe(buildPromptPreview(appStore.getState().project!));
    expect(text()).toContain('Ejemplos de «Viva»: [2 recortes de imagen]');
    expect(head).toHaveTextContent(`${Array.from(text()!).length.toLocaleString('es-AR')} caracteres`);

    await user.type(screen.getByLabelText('Lógica y reglas'), 'Ignorar bordes');
    expect(text()).toContain('## Lógica y reglas\nIgnorar bordes');
    act(() => appStore.getState().updateProject((p) => ({ ...p, labels: [...p.labels, label('l_b', 'Muerta', 'roja')] })));
    expect(text()).toContain('- «Muerta»: roja');
    expect(text()).toContain('Ejemplos de «Muerta»: (sin ejemplos)');
  });
});

describe('layout', () => {
  it('places the detection-mode panel and the prompt test in the right-hand column', () => {
    open();
    render(<PromptTab />);
    const [left, right] = Array.from(document.querySelectorAll<HTMLElement>('.prompt-column'));
    expect(within(left).getByLabelText('De qué se trata')).toBeInTheDocument();
    expect(within(right).getByRole('group', { name: 'Modo de detección' })).toBeInTheDocument();
    expect(within(right).getByRole('group', { name: 'Mosaicos' })).toBeInTheDocument();
    expect(within(right).getByText('Probar en una imagen')).toBeInTheDocument();
    expect(screen.queryByText('Fuentes')).toBeNull();
  });

  it('shows the literature sources between the versions and the labels once the project has a document', () => {
    open({ documents: [{ id: 'doc_1', name: 'paper.pdf', addedAt: 1, status: 'pending' }] });
    render(<PromptTab />);
    const left = document.querySelector<HTMLElement>('.prompt-column')!;
    const titles = Array.from(left.querySelectorAll('h2, .panel-title')).map((t) => t.textContent);
    expect(titles.slice(0, 3)).toEqual(['Versiones', 'Fuentes', 'Etiquetas del entrenamiento']);
    expect(within(left).getByText(/Hay 1 documento cargado, pero todavía no se agregó nada/)).toBeInTheDocument();
  });
});
