import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Avatar, displayablePicture } from './Avatar';

afterEach(cleanup);

describe('Avatar', () => {
  it.each([
    ['data:image/png;base64,AAAA', 'data:image/png;base64,AAAA'],
    ['blob:quorvel://app/1234', 'blob:quorvel://app/1234'],
    ['https://lh3.example.com/a.png', null],
    ['//cdn.example.com/a.png', null],
    ['javascript:alert(1)', null],
    [undefined, null],
  ])('picture %s is shown as %s', (picture, expected) => {
    expect(displayablePicture(picture)).toBe(expected);
  });

  it('shows the initials for a remote picture and the image for a local one', () => {
    const { container, rerender } = render(<Avatar user={{ name: 'Ana María López', email: 'a@b.c', picture: 'https://example.com/p.png' }} size={24} />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('AM');
    rerender(<Avatar user={{ name: 'Ana', email: 'a@b.c', picture: 'data:image/png;base64,AAAA' }} />);
    const img = container.querySelector('img')!;
    expect(img).toHaveAttribute('referrerpolicy', 'no-referrer');
    fireEvent.error(img);
    expect(container.querySelector('img')).toBeNull();
    expect(container.textContent).toBe('A');
  });
});
