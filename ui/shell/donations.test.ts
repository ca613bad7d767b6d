import { describe, expect, it } from 'vitest';
import { donationLinks, donationsAvailable, formatDonationAmount, isPaymentLink } from './donations';

describe('payment links', () => {
  it.each([
    ['https://buy.stripe.com/aBc_12-x', true],
    ['https://donate.stripe.com/9AQ5', true],
    ['http://buy.stripe.com/abc', false],
    ['https://buy.stripe.com/', false],
    ['https://buy.stripe.com/a/b', false],
    ['https://buy.stripe.com/a%2Fb', false],
    ['https://buy.stripe.com.evil.example/abc', false],
    ['https://evil.example/buy.stripe.com', false],
    ['https://user@buy.stripe.com/abc', false],
    ['https://buy.stripe.com:8443/abc', false],
    ['javascript:alert(1)', false],
    ['no es una dirección', false],
  ])('%s → %s', (link, ok) => {
    expect(isPaymentLink(link)).toBe(ok);
  });

  it('takes one link per amount in order; a bad or missing link leaves that amount without one', () => {
    const links = donationLinks('https://buy.stripe.com/diez; https://evil.example/cincuenta ;;https://buy.stripe.com/quinientos');
    expect(links).toEqual({
      10: 'https://buy.stripe.com/diez',
      50: null,
      100: null,
      500: 'https://buy.stripe.com/quinientos',
      1000: null,
    });
    expect(donationsAvailable(links)).toBe(true);
    expect(donationsAvailable(donationLinks(''))).toBe(false);
    expect(donationsAvailable(donationLinks(undefined))).toBe(false);
    expect(donationsAvailable(donationLinks('http://buy.stripe.com/x;https://stripe.com/y'))).toBe(false);
  });

  it('formats amounts as whole US dollars for es-AR', () => {
    expect(formatDonationAmount(1000).replace(/\s/g, ' ')).toBe('US$ 1.000');
    expect(formatDonationAmount(50).replace(/\s/g, ' ')).toBe('US$ 50');
  });
});
