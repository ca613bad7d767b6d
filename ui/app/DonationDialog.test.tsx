import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const opener = vi.hoisted(() => ({ openExternalUrl: vi.fn() }));
vi.mock('../providers/components/openExternalUrl', () => ({ openExternalUrl: opener.openExternalUrl }));

import { appStore } from '../project/appStore';
import { DonateDialog } from './DonationDialog';
import { donationLinks, openDonateDialog } from '../shell/donations';

const initial = appStore.getState();
const nbsp = (s: string | null | undefined) => (s ?? '').replace(/\s/g, ' ');

beforeEach(() => {
  appStore.setState(initial, true);
  opener.openExternalUrl.mockReset();
});

afterEach(() => {
  cleanup();
  for (const t of appStore.getState().toasts) appStore.getState().dismissToast(t.id);
});

describe('DonateDialog', () => {
  it('without links: the "not configured" banner and the button disabled', () => {
    render(<DonateDialog links={donationLinks('')} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    act(openDonateDialog);
    expect(screen.getByRole('dialog', { name: 'Apoyar Quorvel' })).toHaveTextContent('Las donaciones todavía no están configuradas en esta versión.');
    expect(screen.getByRole('button', { name: /^Donar/ })).toBeDisabled();
  });

  it('opens the chosen amount\'s link and closes; an amount without a link warns; the choice restarts at 50', async () => {
    opener.openExternalUrl.mockResolvedValue(undefined);
    render(<DonateDialog links={donationLinks('https://buy.stripe.com/diez;https://buy.stripe.com/cincuenta;https://evil.example/cien')} />);
    act(openDonateDialog);
    const donate = () => screen.getByRole('button', { name: /^Donar/ });
    expect(nbsp(donate().textContent)).toBe('Donar US$ 50 por mes');
    expect(screen.getByText(/El pago se hace en Stripe/)).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: /100/ }));
    expect(screen.getByText('Este monto todavía no está disponible. Elegí otro.')).toBeInTheDocument();
    expect(donate()).toBeDisabled();

    await userEvent.click(screen.getByRole('button', { name: /US\$\s10$/ }));
    await userEvent.click(donate());
    expect(opener.openExternalUrl).toHaveBeenCalledWith('https://buy.stripe.com/diez');
    expect(screen.queryByRole('dialog')).toBeNull();

    act(openDonateDialog);
    expect(nbsp(donate().textContent)).toBe('Donar US$ 50 por mes');
  });

  it('a browser that does not open keeps the dialog and shows why', async () => {
    opener.openExternalUrl.mockRejectedValue('No se permite abrir esa dirección');
    render(<DonateDialog links={donationLinks(';https://buy.stripe.com/cincuenta')} />);
    act(openDonateDialog);
    await userEvent.click(screen.getByRole('button', { name: /^Donar/ }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(appStore.getState().toasts.map((t) => `${t.kind}: ${t.text}`)).toEqual(['error: No se pudo abrir el navegador: No se permite abrir esa dirección']);
  });
});
