// The measuring line on the real image canvas: the line's drag must not pan
// the view, while the middle button still does.
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it, vi } from 'vitest';
import { appStore } from '../../project/appStore';
import { newProject } from '../../project/model';

vi.mock('../useStoredImageUrl', () => ({
  useStoredImageUrl: () => 'blob:image',
  useStoredPicture: () => ({ preview: 'blob:image', src: undefined, wantFull: () => undefined }),
}));
const { CalibrationDialog } = await import('./CalibrationDialog');

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

it('draws the line in image pixels without panning, and leaves the middle button to pan', () => {
  // A 1,032 × 822 canvas fits a 4,000 × 3,000 image at 0.25 with tx 16, ty 8.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
    left: 0,
    top: 0,
    width: 1032,
    height: 822,
    right: 1032,
    bottom: 822,
    x: 0,
    y: 0,
    toJSON: () => ({}),
  } as DOMRect);
  const image = { id: 'img_1', name: 'a.png', width: 4000, height: 3000, addedAt: 0, marks: [] };
  appStore.setState({ project: { ...newProject({ name: 'x', description: '', provider: 'gemini', model: 'm' }), trainingImages: [image] } });
  render(<CalibrationDialog image={image} onClose={() => {}} />);
  const picture = document.querySelector<HTMLElement>('.image-canvas-img')!;
  expect(picture.style.transform).toBe('translate(16px, 8px) scale(0.25)');

  const layer = screen.getByTestId('measure-layer');
  fireEvent.pointerDown(layer, { button: 0, pointerId: 1, clientX: 116, clientY: 108 });
  fireEvent.pointerMove(layer, { pointerId: 1, clientX: 216, clientY: 108 });
  fireEvent.pointerUp(layer, { pointerId: 1, clientX: 216, clientY: 108 });
  expect(screen.getByText('400 px', { selector: '.num' })).toBeInTheDocument();
  expect(picture.style.transform).toBe('translate(16px, 8px) scale(0.25)');

  fireEvent.pointerDown(layer, { button: 1, pointerId: 2, clientX: 300, clientY: 300 });
  fireEvent.pointerMove(layer, { pointerId: 2, clientX: 340, clientY: 300 });
  fireEvent.pointerUp(layer, { pointerId: 2, clientX: 340, clientY: 300 });
  expect(picture.style.transform).toBe('translate(56px, 8px) scale(0.25)');
  expect(screen.getByText('400 px', { selector: '.num' })).toBeInTheDocument();
});
