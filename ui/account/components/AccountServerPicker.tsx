// The line under the sign-in form that says where accounts live, with a
// small form to connect to an account server or go back to local profiles.
import { useState, type FormEvent } from 'react';
import { checkAccountServer, currentAccountServer, setAccountServer } from '../../project/accounts';
import { errorText, serverHost } from '../signInForm';

export interface AccountServerPickerProps {
  server: string;
  onChange: (server: string) => void;
}

export function AccountServerPicker({ server, onChange }: AccountServerPickerProps) {
  const [open, setOpen] = useState(false);
  const [address, setAddress] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const toggle = () => {
    if (!open) {
      setAddress(server || 'https://');
      setError(null);
    }
    setOpen(!open);
  };

  const connect = async (e?: FormEvent) => {
    e?.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await checkAccountServer(address);
      setAccountServer(address);
      onChange(currentAccountServer());
      setOpen(false);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };

  const useLocalProfiles = () => {
    setAccountServer('');
    onChange('');
    setOpen(false);
  };

  return (
    <div className="server-picker">
      <div>
        {server ? (
          <>
            Cuentas en <strong>{serverHost(server)}</strong>
            {' · '}
            <button type="button" className="link-button" onClick={toggle} aria-expanded={open}>
              Cambiar
            </button>
          </>
        ) : (
          <>
            Perfiles locales en este equipo
            {' · '}
            <button type="button" className="link-button" onClick={toggle} aria-expanded={open}>
              Usar un servidor de cuentas
            </button>
          </>
        )}
      </div>
      {open && (
        <form className="server-picker-form" onSubmit={connect} noValidate>
          <label className="field-label" htmlFor="account-server-address">
            Dirección del servidor de cuentas
          </label>
          <div className="server-picker-row">
            <input
              id="account-server-address"
              className="input"
              type="url"
              autoFocus
              autoComplete="url"
              spellCheck={false}
              placeholder="https://cuentas.ejemplo.org"
              value={address}
              onChange={(e) => setAddress(e.target.value)}
            />
            <button type="submit" className="btn" disabled={busy}>
              {busy && <span className="spinner" aria-hidden="true" />}
              Conectar
            </button>
          </div>
          {error && (
            <div className="server-picker-error" role="alert">
              {error}
            </div>
          )}
          {server && (
            <div>
              <button type="button" className="link-button" onClick={useLocalProfiles}>
                Usar perfiles locales en este equipo
              </button>
            </div>
          )}
        </form>
      )}
    </div>
  );
}
