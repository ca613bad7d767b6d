// The only screen while nobody is signed in: sign in, create an account or a
// local profile, reset a password, and choose where accounts live.
import { useRef, useState, type FormEvent } from 'react';
import { appStore } from '../project/appStore';
import { Field } from '../shell/components/Field';
import { Icon } from '../shell/components/Icon';
import { Logo } from '../shell/components/Logo';
import { cancelGoogleSignIn, googleSignInEnabled } from '../shell/services';
import { currentAccountServer, googleSignIn, logIn, requestPasswordReset, resetLocalPassword, signUp } from '../project/accounts';
import { AccountServerPicker } from './components/AccountServerPicker';
import { GoogleMark } from './components/GoogleMark';
import { GoogleWaiting } from './components/GoogleWaiting';
import { SignInHero } from './components/SignInHero';
import './components/signIn.css';
import { isValidEmail } from '../project/identity';
import {
  LOCAL_RESET_DONE_TEXT,
  OFFLINE_LOGIN_TOAST,
  checkSubmit,
  errorText,
  googleFailureText,
  modeFields,
  modeTexts,
  showsGoogleButton,
  type SignInMode,
} from './signInForm';

export function SignInScreen() {
  const [mode, setMode] = useState<SignInMode>('login');
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [password2, setPassword2] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [server, setServer] = useState(() => currentAccountServer());
  const hasServer = server !== '';
  // Each Google sign-in gets a number: only the latest may change the screen.
  const googleAttempt = useRef(0);

  const texts = modeTexts(mode, hasServer);
  const fields = modeFields(mode, hasServer);

  const switchMode = (next: SignInMode) => {
    setMode(next);
    setError(null);
    setInfo(null);
    setPassword('');
    setPassword2('');
  };

  const changeServer = (next: string) => {
    setServer(next);
    setError(null);
    setInfo(null);
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setError(null);
    const refusal = checkSubmit(mode, hasServer, { email, password, password2 }, isValidEmail);
    if (refusal) {
      setError(refusal);
      return;
    }
    setBusy(true);
    try {
      const store = appStore.getState();
      if (mode === 'login') {
        const user = await logIn(email, password);
        store.setUser(user);
        if (user.offline) store.toast(OFFLINE_LOGIN_TOAST, 'info');
      } else if (mode === 'signup') {
        store.setUser(await signUp(name, email, password));
      } else if (mode === 'forgot' && hasServer) {
        const message = await requestPasswordReset(email);
        switchMode('login');
        setInfo(message);
      } else if (mode === 'forgot') {
        await resetLocalPassword(email, password);
        switchMode('login');
        setInfo(LOCAL_RESET_DONE_TEXT);
      }
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const startGoogle = async () => {
    if (busy) return;
    const attempt = ++googleAttempt.current;
    switchMode('google');
    try {
      const user = await googleSignIn();
      if (attempt === googleAttempt.current) appStore.getState().setUser(user);
    } catch (err) {
      if (attempt !== googleAttempt.current) return;
      switchMode('login');
      const message = googleFailureText(err);
      if (message) setError(message);
    }
  };

  const cancelGoogle = () => {
    // The pending sign-in then ends with "CANCELLED", which brings the form back.
    cancelGoogleSignIn().catch((err: unknown) => {
      googleAttempt.current += 1;
      switchMode('login');
      setError(errorText(err));
    });
  };

  return (
    <div className="signin">
      <SignInHero />
      <main className="signin-main">
        <div className="signin-column">
          <div className="signin-head">
            <Logo size={30} />
            <h1>{texts.title}</h1>
            <p className="signin-subtitle">{texts.subtitle}</p>
          </div>

          {mode === 'google' ? (
            <GoogleWaiting onCancel={cancelGoogle} />
          ) : (
            <form className={fields.forgotLink ? 'signin-form signin-form-login' : 'signin-form'} onSubmit={submit} noValidate>
              {fields.name && (
                <Field id="signin-name" label="Nombre">
                  <input
                    id="signin-name"
                    className="input"
                    autoComplete="name"
                    placeholder="María Fernández"
                    value={name}
                    onChange={(e) => setName(e.target.value)}
                  />
                </Field>
              )}
              <Field id="signin-email" label="Email">
                <input
                  id="signin-email"
                  className="input"
                  type="email"
                  autoComplete="email"
                  autoFocus
                  placeholder="nombre@laboratorio.org"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                />
              </Field>
              {fields.password && (
                <div className="field signin-password">
                  <label className="field-label" htmlFor="signin-password">
                    {fields.passwordLabel}
                  </label>
                  <input
                    id="signin-password"
                    className="input"
                    type="password"
                    autoComplete={fields.passwordAutocomplete}
                    placeholder={fields.passwordPlaceholder}
                    value={password}
                    onChange={(e) => setPassword(e.target.value)}
                  />
                </div>
              )}
              {fields.password2 && (
                <Field id="signin-password2" label="Repetir contraseña">
                  <input
                    id="signin-password2"
                    className="input"
                    type="password"
                    autoComplete="new-password"
                    placeholder="Mínimo 8 caracteres"
                    value={password2}
                    onChange={(e) => setPassword2(e.target.value)}
                  />
                </Field>
              )}
              {error && (
                <div className="banner danger" role="alert">
                  <Icon name="error" size={15} className="banner-icon" />
                  <span className="banner-text">{error}</span>
                </div>
              )}
              {info && (
                <div className="banner info" role="status">
                  <Icon name="check" size={15} className="banner-icon" />
                  <span className="banner-text">{info}</span>
                </div>
              )}
              <button type="submit" className="btn btn-primary btn-lg signin-submit" disabled={busy}>
                {busy && <span className="spinner spinner-on-accent" aria-hidden="true" />}
                {texts.submit}
              </button>
              {showsGoogleButton(mode, googleSignInEnabled) && (
                <>
                  <div className="signin-separator">o</div>
                  <button type="button" className="btn btn-lg signin-google" disabled={busy} onClick={startGoogle}>
                    <GoogleMark size={16} />
                    Continuar con Google
                  </button>
                </>
              )}
              {/* Drawn beside the password's label, reached by the keyboard
                  after the form's own fields and buttons. */}
              {fields.forgotLink && (
                <button type="button" className="link-button signin-forgot" onClick={() => switchMode('forgot')}>
                  Olvidé mi contraseña
                </button>
              )}
            </form>
          )}

          {mode !== 'google' && (
            <>
              <div className="signin-switch">
                {texts.linkLead}
                <button type="button" className="link-button" onClick={() => texts.linkTo && switchMode(texts.linkTo)}>
                  {texts.link}
                </button>
              </div>

              <AccountServerPicker server={server} onChange={changeServer} />
            </>
          )}
        </div>
      </main>
    </div>
  );
}
