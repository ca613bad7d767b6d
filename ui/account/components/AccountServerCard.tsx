// The account-server setting: where accounts live from the next sign-in on.
// The running session is never changed.
import { useState, type FormEvent } from 'react';
import { appStore } from '../../project/appStore';
import { checkAccountServer, currentAccountServer, setAccountServer } from '../../project/accounts';
import { normalizeServerUrl } from '../../project/identity';
import { pendingServerNote } from '../settingsEdits';
import { errorText, serverHost } from '../signInForm';

export function AccountServerCard() {
  const user = appStore((s) => s.user);
  const [stored, setStored] = useState(() => currentAccountServer());
  const [address, setAddress] = useState(stored);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const blank = address.trim() === '';
  const same = normalizeServerUrl(address) === stored || address.trim() === stored;

  const connect = async (e?: FormEvent) => {
    e?.preventDefault();
    if (checking || blank || same) return;
    setChecking(true);
    setError(null);
    try {
      await checkAccountServer(address);
      setAccountServer(address);
      const now = currentAccountServer();
      setStored(now);
      setAddress(now);
      appStore.getState().toast('Servidor de cuentas guardado. Se usa la próxima vez que inicies sesión.', 'ok');
    } catch (err) {
      setError(errorText(err));
    } finally {
      setChecking(false);
    }
  };

  const useLocal = () => {
    setAccountServer('');
    setStored('');
    setAddress('');
    setError(null);
    appStore.getState().toast('Se usarán perfiles locales la próxima vez que inicies sesión.', 'ok');
  };

  const note = error ? null : pendingServerNote(stored, user);

  return (
    <div className="account-server">
      <div className="account-server-head">
        <strong>Servidor de cuentas</strong>
        <span className="muted">{stored ? serverHost(stored) : 'Ninguno: perfiles locales'}</span>
      </div>
      <p className="muted">
        Con un servidor propio (por ejemplo, en la VPS del laboratorio) las cuentas quedan en una base de datos y la contraseña se recupera por email.
        Los proyectos y las claves de API siguen en este equipo.
      </p>
      <form className="account-server-form" onSubmit={(e) => void connect(e)}>
        <input
          className="input"
          aria-label="Dirección del servidor de cuentas"
          placeholder="https://cuentas.mi-laboratorio.org"
          spellCheck={false}
          autoComplete="off"
          value={address}
          onChange={(e) => setAddress(e.target.value)}
        />
        <button type="submit" className="btn" disabled={checking || blank || same}>
          {checking && <span className="spinner" aria-hidden="true" />}
          Conectar
        </button>
        {stored && (
          <button type="button" className="btn" onClick={useLocal}>
            Usar perfiles locales
          </button>
        )}
      </form>
      {error && (
        <div className="key-error" role="alert">
          <span>{error}</span>
        </div>
      )}
      {note && <p className="faint account-server-note">{note}</p>}
    </div>
  );
}
