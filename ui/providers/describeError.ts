// The one table that turns a failure of the AI path (a provider error, a
// plain error thrown on the way, or the local segmentation tool missing)
// into the title, body and settings shortcut the user sees.

import { LocalModelError, ProviderError, type ProviderErrorCode } from './errors';

export interface ProviderErrorView {
  title: string;
  body: string;
  /** Whether a shortcut to the settings view is offered. */
  settings: boolean;
}

export const DEFAULT_PROVIDER_NAME = 'el proveedor';

type Row = (provider: string, message: string) => ProviderErrorView;

const TABLE: Partial<Record<ProviderErrorCode, Row>> = {
  NO_KEY: (p) => ({ title: 'Falta la API key', body: `Cargá la clave de ${p} en Configuración para usar la IA.`, settings: true }),
  INVALID_KEY: (p, m) => ({ title: 'La API key no es válida', body: `${p} rechazó la clave. Revisala en Configuración. (${m})`, settings: true }),
  OFFLINE: () => ({
    title: 'Sin conexión',
    body: 'No se pudo contactar al proveedor. Revisá tu conexión a internet y volvé a intentar.',
    settings: false,
  }),
  RATE_LIMIT: (p) => ({
    title: 'Límite de uso alcanzado',
    body: `${p} está limitando las peticiones o se agotó la cuota. La app ya reintentó varias veces. Esperá unos minutos o revisá tu plan.`,
    settings: false,
  }),
  PROVIDER_DOWN: (p) => ({ title: 'El proveedor no responde', body: `${p} tuvo un error interno. Probá de nuevo en un rato.`, settings: false }),
  MODEL_NOT_FOUND: (p, m) => ({
    title: 'El modelo no existe',
    body: `${p} ya no ofrece ese modelo. Elegí otro en Configuración con «Probar conexión». (${m})`,
    settings: true,
  }),
  BAD_RESPONSE: () => ({
    title: 'Respuesta inesperada',
    body: 'El modelo no devolvió detecciones en el formato esperado. Probá de nuevo o con otro modelo.',
    settings: false,
  }),
};

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/**
 * Words any failure of the AI path for the user. `provider` is the display
 * name of the project's provider. A local segmentation failure keeps its own
 * message; an error that is not a provider error counts as PROVIDER_ERROR.
 */
export function describeProviderError(error: unknown, provider: string = DEFAULT_PROVIDER_NAME): ProviderErrorView {
  const message = messageOf(error);
  if (error instanceof LocalModelError) return { title: 'Modelo local no disponible', body: message, settings: true };
  const code: ProviderErrorCode = error instanceof ProviderError ? error.code : 'PROVIDER_ERROR';
  const row = TABLE[code];
  if (row) return row(provider, message);
  return { title: 'No se pudo completar la prueba', body: message, settings: false };
}
