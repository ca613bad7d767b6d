// How the interface words files that an import could not take.

import { pluralize } from '../shell/format';

/**
 * The start of the notice about files that could not be imported, the verb
 * agreeing with the count: "No se pudo importar 1 imagen", "No se pudieron
 * importar 3 imágenes".
 */
export function importFailureLead(n: number, singular: string, plural: string): string {
  return `${n === 1 ? 'No se pudo importar' : 'No se pudieron importar'} ${pluralize(n, singular, plural)}`;
}
