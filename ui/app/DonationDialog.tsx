// The donation dialog: a monthly amount and the payment service's hosted
// page for it, opened in the system browser. Opened by the "pelmo:donate"
// window event from the menu bar and the settings screen.
import { useEffect, useState } from 'react';
import { appStore, errorText } from '../project/appStore';
import { openExternalUrl } from '../providers/components/openExternalUrl';
import { Icon } from '../shell/components/Icon';
import { Modal } from '../shell/components/Modal';
import {
  DEFAULT_DONATION,
  DONATE_EVENT,
  DONATION_AMOUNTS,
  donationLinks,
  donationsAvailable,
  formatDonationAmount,
  type DonationAmount,
} from '../shell/donations';
import './updates.css';

/** The payment links of the build, one per amount, separated by ";". */
const BUILD_LINKS = donationLinks(import.meta.env.VITE_DONATION_LINKS ?? '');

export function DonateDialog({ links = BUILD_LINKS }: { links?: Record<DonationAmount, string | null> }) {
  const [open, setOpen] = useState(false);
  const [amount, setAmount] = useState<DonationAmount>(DEFAULT_DONATION);

  useEffect(() => {
    const onDonate = () => {
      setAmount(DEFAULT_DONATION);
      setOpen(true);
    };
    window.addEventListener(DONATE_EVENT, onDonate);
    return () => window.removeEventListener(DONATE_EVENT, onDonate);
  }, []);

  if (!open) return null;
  const available = donationsAvailable(links);
  const link = links[amount];
  const close = () => setOpen(false);
  const donate = () => {
    if (!link) return;
    openExternalUrl(link).then(close, (err: unknown) => appStore.getState().toast(`No se pudo abrir el navegador: ${errorText(err)}`, 'error'));
  };

  return (
    <Modal
      title="Apoyar Quorvel"
      width={460}
      onClose={close}
      footer={
        <>
          <button type="button" className="btn" onClick={close}>
            Cancelar
          </button>
          <button type="button" className="btn btn-primary" autoFocus disabled={!link} onClick={donate}>
            <Icon name="heart" size={14} />
            Donar {formatDonationAmount(amount)} por mes
          </button>
        </>
      }
    >
      <p className="muted update-text donate-intro">Quorvel es gratuito. Si te sirve en el laboratorio, una donación mensual ayuda a mantenerlo y a sumar funciones.</p>
      <div className="field">
        <span className="field-label" id="donate-amount-label">
          Monto mensual
        </span>
        <div className="seg donate-amounts" role="group" aria-labelledby="donate-amount-label">
          {DONATION_AMOUNTS.map((a) => (
            <button key={a} type="button" aria-pressed={a === amount} onClick={() => setAmount(a)}>
              {formatDonationAmount(a)}
            </button>
          ))}
        </div>
      </div>
      {available ? (
        <p className="faint donate-note">
          El pago se hace en Stripe, en tu navegador: la app no ve ni guarda datos de tarjeta. Se cobra todos los meses hasta que la canceles.
        </p>
      ) : (
        <div className="banner info donate-banner" role="status">
          <Icon name="info" className="banner-icon" />
          <div className="banner-text">Las donaciones todavía no están configuradas en esta versión.</div>
        </div>
      )}
      {available && !link && <p className="donate-unavailable">Este monto todavía no está disponible. Elegí otro.</p>}
    </Modal>
  );
}
