// The coded error of the AI path and the parser that turns any failure
// (a backend text, a provider reply, a failed fetch) into one; also the
// failure of the local segmentation set-up, which pauses a run.

export type ProviderErrorCode =
  | 'OFFLINE'
  | 'NO_KEY'
  | 'INVALID_KEY'
  | 'MODEL_NOT_FOUND'
  | 'RATE_LIMIT'
  | 'PROVIDER_DOWN'
  | 'PROVIDER_ERROR'
  | 'BAD_RESPONSE'
  | 'TIMEOUT';

export class ProviderError extends Error {
  readonly code: ProviderErrorCode;

  constructor(code: ProviderErrorCode, message: string) {
    super(message);
    this.name = 'ProviderError';
    this.code = code;
  }
}

export const TRUNCATED_REPLY_TEXT = 'La respuesta del modelo se cortó por superar el máximo de tokens de salida.';
export const PROVIDER_TIMEOUT_TEXT = 'El proveedor tardó demasiado en responder y se cortó la espera (timeout).';

/** The model stopped at its output-token limit. */
export class TruncatedReplyError extends ProviderError {
  constructor(message: string = TRUNCATED_REPLY_TEXT) {
    super('BAD_RESPONSE', message);
    this.name = 'TruncatedReplyError';
  }
}

/** The call was cut after waiting too long for the provider. */
export class ProviderTimeoutError extends ProviderError {
  constructor(message: string = PROVIDER_TIMEOUT_TEXT) {
    super('PROVIDER_ERROR', message);
    this.name = 'ProviderTimeoutError';
  }
}

/**
 * A call that was not sent because whoever made it no longer wants it (its
 * project was closed). Nothing was sent and nothing was spent.
 */
export class CallStoppedError extends Error {
  constructor(message = 'La llamada no se envió: se cerró el proyecto.') {
    super(message);
    this.name = 'CallStoppedError';
  }
}

/** A failure of the local set-up (interpreter, Cellpose, desktop only): it pauses a run. */
export class LocalModelError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'LocalModelError';
  }
}

const CODED = /^([A-Z_]+): ([\s\S]*)$/;
const NETWORK_WORDS = /fetch|network|failed to/i;

/**
 * Reads a failure as a coded error: "CODE: message" keeps its code; an
 * uncoded text that reports a network failure counts as OFFLINE, any other
 * as PROVIDER_ERROR. A ProviderError passes through unchanged.
 */
export function toProviderError(error: unknown): ProviderError {
  if (error instanceof ProviderError) return error;
  const text = error instanceof Error ? error.message : String(error);
  const match = CODED.exec(text);
  if (match) return new ProviderError(match[1] as ProviderErrorCode, match[2]);
  return new ProviderError(NETWORK_WORDS.test(text) ? 'OFFLINE' : 'PROVIDER_ERROR', text);
}
