// Who is signed in, the password button and sign-out, and the account server.
import { useState } from 'react';
import { appStore } from '../../project/appStore';
import { Avatar } from './Avatar';
import { Icon } from '../../shell/components/Icon';
import { accountLine, needsCurrentPassword, passwordButtonLabel } from '../settingsEdits';
import { AccountServerCard } from './AccountServerCard';
import { ChangePasswordDialog } from './ChangePasswordDialog';

export function AccountCard() {
  const user = appStore((s) => s.user);
  const [dialog, setDialog] = useState(false);
  if (!user) return null;
  const passwordLabel = passwordButtonLabel(user);

  return (
    <div className="settings-card account-card">
      <div className="account-row">
        <Avatar user={user} size={36} />
        <div className="account-who">
          <div className="account-name ellipsis">{user.name}</div>
          <div className="muted account-line ellipsis">{accountLine(user)}</div>
        </div>
        <div className="account-actions">
          {passwordLabel && (
            <button type="button" className="btn" onClick={() => setDialog(true)}>
              <Icon name="key" size={14} />
              {passwordLabel}
            </button>
          )}
          <button type="button" className="btn" onClick={() => appStore.getState().logout()}>
            <Icon name="logout" size={14} />
            Cerrar sesión
          </button>
        </div>
      </div>
      {!user.server && (
        <p className="muted account-note">
          Un perfil local identifica a quien usa la app en esta computadora. Cualquiera con acceso al equipo puede restablecer su contraseña: para
          cuentas protegidas, conectá un servidor de cuentas.
        </p>
      )}
      <AccountServerCard />
      {dialog && passwordLabel && <ChangePasswordDialog title={passwordLabel} askCurrent={needsCurrentPassword(user)} onClose={() => setDialog(false)} />}
    </div>
  );
}
