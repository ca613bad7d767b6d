// Moving the open project to another AI provider: the model it then uses and
// the notices shown. Shared by the provider selector and the key banner.
import type { Settings } from '../project/settings';
import { modelDisplayName, type ProviderInfo } from '../providers/catalog';

/** The model a project gets with a provider: the settings' choice, else the provider's default. */
export function modelForProvider(settings: Pick<Settings, 'models'>, info: ProviderInfo): string {
  return settings.models[info.id] || info.defaultModel;
}

/** The words shown beside the model in the header for a key status. */
export const KEY_STATUS_WORD: Readonly<Partial<Record<string, string>>> = {
  missing: 'Sin clave de API',
  invalid: 'Clave de API inválida',
  offline: 'Sin conexión',
};

/** The notice after the selector moved the project to `info`. */
export function switchNotice(info: ProviderInfo, model: string, keyStatus: string): { text: string; kind: 'info' | 'ok'; toSettings: boolean } {
  if (keyStatus === 'missing') {
    return {
      text: `Proyecto pasado a ${info.product}. Cargá la clave de API de ${info.name} para usarlo.`,
      kind: 'info',
      toSettings: true,
    };
  }
  return { text: `Este proyecto ahora usa ${info.product} (${modelDisplayName(model)})`, kind: 'ok', toSettings: false };
}
