// The two free texts the AI receives with every request: what the images
// show and how to decide each label. Every keystroke goes into the project.
import { useAppStore } from '../../project/appStore';
import { setPromptTexts } from '../versions';

const ABOUT_PLACEHOLDER =
  'Ej.: Cultivo de células HeLa a las 24 h, tinción con Hoechst (núcleos, azul) y ioduro de propidio (muertas, rojo). Objetivo 20×. Queremos contar células vivas, muertas y en mitosis por campo.';
const RULES_PLACEHOLDER = [
  'Ej.:',
  '- «Muerta»: núcleo con señal roja intensa o membrana rota.',
  '- «En mitosis»: cromatina condensada o dos núcleos en división.',
  '- Ignorar células cortadas por el borde de la imagen.',
  '- Si dos células se superponen, contar cada una si se distinguen ambos núcleos.',
  '- Ignorar restos, burbujas y otros artefactos.',
].join('\n');

export function PromptTextsPanel() {
  const prompt = useAppStore((s) => s.project?.prompt);
  const updateProject = useAppStore((s) => s.updateProject);
  if (!prompt) return null;

  const set = (texts: { about?: string; rules?: string }) => updateProject((p) => ({ ...p, prompt: setPromptTexts(p.prompt, texts) }));

  return (
    <section className="panel prompt-panel prompt-texts">
      <div className="field">
        <label className="field-label" htmlFor="pr-about">
          De qué se trata
        </label>
        <textarea
          id="pr-about"
          className="textarea"
          rows={5}
          placeholder={ABOUT_PLACEHOLDER}
          value={prompt.about}
          onChange={(e) => set({ about: e.target.value })}
        />
        <span className="field-hint">Tipo de muestra, tinción, aumento y objetivo del conteo.</span>
      </div>
      <div className="field">
        <label className="field-label" htmlFor="pr-rules">
          Lógica y reglas
        </label>
        <textarea
          id="pr-rules"
          className="textarea"
          rows={7}
          placeholder={RULES_PLACEHOLDER}
          value={prompt.rules}
          onChange={(e) => set({ rules: e.target.value })}
        />
        <span className="field-hint">Criterio para decidir cada etiqueta y qué ignorar (cortadas por el borde, superpuestas, artefactos).</span>
      </div>
    </section>
  );
}
