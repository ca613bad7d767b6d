// The sign-in screen's texts per mode, which fields each mode shows, the
// checks made before a submit reaches the accounts module, and how the
// account server is named at the bottom of the screen.

export type SignInMode = 'login' | 'signup' | 'forgot' | 'google';

export const TAGLINE = 'Detección y conteo de células con IA.';

export interface ModeTexts {
  title: string;
  subtitle: string;
  /** Absent in google mode, which has no form. */
  submit?: string;
  /** Text before the link, and the link itself (absent in google mode). */
  linkLead?: string;
  link?: string;
  linkTo?: SignInMode;
}

export function modeTexts(mode: SignInMode, hasServer: boolean): ModeTexts {
  switch (mode) {
    case 'login':
      return {
        title: 'Iniciar sesión',
        subtitle: TAGLINE,
        submit: 'Ingresar',
        linkLead: '¿No tenés cuenta? ',
        link: hasServer ? 'Crear cuenta' : 'Crear perfil',
        linkTo: 'signup',
      };
    case 'signup':
      return {
        title: hasServer ? 'Crear cuenta' : 'Crear perfil local',
        subtitle: hasServer
          ? TAGLINE
          : 'El perfil se guarda solo en este equipo. Sirve para separar usuarios, no protege los datos.',
        submit: hasServer ? 'Crear cuenta' : 'Crear perfil',
        link: 'Volver a iniciar sesión',
        linkTo: 'login',
      };
    case 'forgot':
      return {
        title: 'Restablecer contraseña',
        subtitle: hasServer
          ? 'Te enviamos un email con un enlace para elegir una contraseña nueva.'
          : 'Tu perfil y tus proyectos están guardados en este equipo. Definí una contraseña nueva.',
        submit: hasServer ? 'Enviar enlace' : 'Guardar contraseña',
        link: 'Volver a iniciar sesión',
        linkTo: 'login',
      };
    case 'google':
      return { title: 'Continuar con Google', subtitle: TAGLINE };
  }
}

export interface ModeFields {
  name: boolean;
  password: boolean;
  password2: boolean;
  passwordLabel: string;
  passwordAutocomplete: 'current-password' | 'new-password';
  passwordPlaceholder?: string;
  forgotLink: boolean;
}

export function modeFields(mode: SignInMode, hasServer: boolean): ModeFields {
  return {
    name: mode === 'signup',
    password: mode !== 'google' && !(mode === 'forgot' && hasServer),
    password2: mode === 'signup' || (mode === 'forgot' && !hasServer),
    passwordLabel: mode === 'forgot' ? 'Contraseña nueva' : 'Contraseña',
    passwordAutocomplete: mode === 'login' ? 'current-password' : 'new-password',
    passwordPlaceholder: mode === 'login' ? undefined : 'Mínimo 8 caracteres',
    forgotLink: mode === 'login',
  };
}

/** The "Continuar con Google" block: only when the build offers it, and never while resetting a password. */
export function showsGoogleButton(mode: SignInMode, googleEnabled: boolean): boolean {
  return googleEnabled && mode !== 'forgot' && mode !== 'google';
}

/** What a failed Google sign-in leaves on the screen: nothing when the user called it off. */
export function googleFailureText(err: unknown): string | null {
  const text = errorText(err);
  return text === 'CANCELLED' ? null : text;
}

export const INVALID_EMAIL_TEXT = 'Ingresá un email válido';
export const PASSWORD_MISMATCH_TEXT = 'Las contraseñas no coinciden';
export const LOCAL_RESET_DONE_TEXT = 'Listo: ya podés ingresar con la contraseña nueva.';
export const OFFLINE_LOGIN_TOAST = 'Sin conexión: entraste con la cuenta guardada en este equipo.';

/** The refusal shown before anything is sent, or null when the submit may go on. */
export function checkSubmit(
  mode: SignInMode,
  hasServer: boolean,
  values: { email: string; password: string; password2: string },
  isValidEmail: (text: string) => boolean,
): string | null {
  if (!isValidEmail(values.email)) return INVALID_EMAIL_TEXT;
  if (modeFields(mode, hasServer).password2 && values.password !== values.password2) return PASSWORD_MISMATCH_TEXT;
  return null;
}

/** The host part of the address when it is a URL, else the whole text. */
export function serverHost(server: string): string {
  try {
    const host = new URL(server).host;
    return host || server;
  } catch {
    return server;
  }
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === 'string') return err;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}
