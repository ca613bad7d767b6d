// Monthly donations: the amounts, the payment links of the build (each one
// checked before it is offered), the amount format and the window event that
// opens the donation dialog.

export const DONATION_AMOUNTS = [10, 50, 100, 500, 1000] as const;
export type DonationAmount = (typeof DONATION_AMOUNTS)[number];
export const DEFAULT_DONATION: DonationAmount = 50;
export const DONATE_EVENT = 'pelmo:donate';

/** Hosts of the payment service's hosted payment links. */
export const PAYMENT_LINK_HOSTS: readonly string[] = ['buy.stripe.com', 'donate.stripe.com'];

const SINGLE_SEGMENT = /^\/[A-Za-z0-9_-]+$/;

/** True for an https payment link of the payment service: its host, one path segment, nothing else. */
export function isPaymentLink(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  return (
    url.protocol === 'https:' &&
    url.username === '' &&
    url.password === '' &&
    url.port === '' &&
    PAYMENT_LINK_HOSTS.includes(url.hostname) &&
    SINGLE_SEGMENT.test(url.pathname)
  );
}

/**
 * The links of the build setting (one per amount, in the order of
 * `DONATION_AMOUNTS`, separated by ";"): an amount whose link does not
 * pass the check has none.
 */
export function donationLinks(setting: string | undefined): Record<DonationAmount, string | null> {
  const parts = (setting ?? '').split(';').map((s) => s.trim());
  const out = {} as Record<DonationAmount, string | null>;
  DONATION_AMOUNTS.forEach((amount, i) => {
    const link = parts[i] ?? '';
    out[amount] = link !== '' && isPaymentLink(link) ? new URL(link).href : null;
  });
  return out;
}

/** Donations are offered when at least one amount has a link. */
export function donationsAvailable(links: Record<DonationAmount, string | null>): boolean {
  return DONATION_AMOUNTS.some((a) => links[a] !== null);
}

const USD_WHOLE = new Intl.NumberFormat('es-AR', { style: 'currency', currency: 'USD', minimumFractionDigits: 0, maximumFractionDigits: 0 });

export function formatDonationAmount(amount: number): string {
  return USD_WHOLE.format(amount);
}

/** Opens the donation dialog wherever it is mounted. */
export function openDonateDialog(): void {
  window.dispatchEvent(new CustomEvent(DONATE_EVENT));
}
