// Changing (or first setting) the signed-in user's password. Closing it with
// something typed asks first.
import { useState, type FormEvent } from 'react';
import { appStore } from '../../project/appStore';
import { Icon } from '../../shell/components/Icon';
import { GuardedModal } from '../../shell/components/GuardedModal';
import { changePassword } from '../../project/accounts';
import { PASSWORD_MISMATCH } from '../settingsEdits';
import { errorText } from '../signInForm';

export function ChangePasswordDialog({ title, askCurrent, onClose }: { title: string; askCurrent: boolean; onClose: () => void }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [repeat, setRepeat] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const typed = current !== '' || next !== '' || repeat !== '';

  const submit = async (e?: FormEvent) => {
    e?.preventDefault();
    if (saving || next === '') return;
    setError(null);
    // A repeat that does not match changes nothing.
    if (next !== repeat) {
      setError(PASSWORD_MISMATCH);
      return;
    }
    setSaving(true);
    try {
      await changePassword(askCurrent ? current : '', next);
    } catch (err) {
      setError(errorText(err));
      setSaving(false);
      return;
    }
    setSaving(false);
    appStore.getState().toast('Contraseña cambiada', 'ok');
    onClose();
  };

  return (
    <GuardedModal
      changed={typed}
      discardBody="La contraseña nueva no se guardó. Si cerrás ahora, se pierde lo que escribiste."
      title={title}
      width={400}
      onClose={onClose}
      footer={
        <>
          <button type="button" className="btn" onClick={onClose}>
            Cancelar
          </button>
          <button type="submit" form="change-password" className="btn btn-primary" disabled={saving || next === ''}>
            {saving && <span className="spinner" aria-hidden="true" />}
            Guardar
          </button>
        </>
      }
    >
      <form id="change-password" className="password-form" onSubmit={(e) => void submit(e)}>
        {askCurrent && (
          <div className="field">
            <label className="field-label" htmlFor="pw-current">
              Contraseña actual
            </label>
            <input id="pw-current" className="input" type="password" autoComplete="current-password" autoFocus value={current} onChange={(e) => setCurrent(e.target.value)} />
          </div>
        )}
        <div className="field">
          <label className="field-label" htmlFor="pw-new">
            Contraseña nueva
          </label>
          <input
            id="pw-new"
            className="input"
            type="password"
            autoComplete="new-password"
            placeholder="Mínimo 8 caracteres"
            autoFocus={!askCurrent}
            value={next}
            onChange={(e) => setNext(e.target.value)}
          />
        </div>
        <div className="field">
          <label className="field-label" htmlFor="pw-repeat">
            Repetir contraseña nueva
          </label>
          <input id="pw-repeat" className="input" type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        </div>
        {error && (
          <div className="banner danger" role="alert">
            <Icon name="error" className="banner-icon" />
            <div className="banner-text">{error}</div>
          </div>
        )}
        {/* Enter in any field submits. */}
        <button type="submit" hidden aria-hidden="true" tabIndex={-1} />
      </form>
    </GuardedModal>
  );
}
