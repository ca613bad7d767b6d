import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { VIEWER_GRACE_MS, VIEWER_LOOK_MS, watchPdfFrame } from './pdfFrame';

/** A frame in the page; `nest` puts a viewer frame inside its document, as WebKitGTK does for a PDF. */
function pdfFrame() {
  const frame = document.createElement('iframe');
  document.body.appendChild(frame);
  const nest = () => {
    const viewer = frame.contentDocument!.createElement('iframe');
    frame.contentDocument!.body.appendChild(viewer);
    return viewer;
  };
  return { frame, nest };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  document.body.innerHTML = '';
});

describe('watchPdfFrame', () => {
  it.each([
    // How the frame shows it has its PDF, and when `opened` must have come.
    ['the frame loads', ({ frame }: ReturnType<typeof pdfFrame>) => frame.dispatchEvent(new Event('load'))],
    ['the nested viewer loads after it was seen', ({ nest }: ReturnType<typeof pdfFrame>) => {
      const viewer = nest();
      vi.advanceTimersByTime(VIEWER_LOOK_MS);
      viewer.dispatchEvent(new Event('load'));
    }],
    ['the nested viewer loaded between two looks', ({ nest }: ReturnType<typeof pdfFrame>) => {
      nest().dispatchEvent(new Event('load'));
      vi.advanceTimersByTime(VIEWER_LOOK_MS + VIEWER_GRACE_MS);
    }],
  ])('calls opened once when %s', (_what, show) => {
    const made = pdfFrame();
    const opened = vi.fn();
    watchPdfFrame(made.frame, opened);
    vi.advanceTimersByTime(5 * VIEWER_LOOK_MS);
    expect(opened).not.toHaveBeenCalled();
    show(made);
    expect(opened).toHaveBeenCalledTimes(1);
    made.frame.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(10 * VIEWER_GRACE_MS);
    expect(opened).toHaveBeenCalledTimes(1);
  });

  it('waits while the frame has no viewer, and stops when told', () => {
    const { frame, nest } = pdfFrame();
    const opened = vi.fn();
    const stop = watchPdfFrame(frame, opened);
    vi.advanceTimersByTime(20 * VIEWER_GRACE_MS);
    expect(opened).not.toHaveBeenCalled();
    stop();
    nest().dispatchEvent(new Event('load'));
    frame.dispatchEvent(new Event('load'));
    vi.advanceTimersByTime(20 * VIEWER_GRACE_MS);
    expect(opened).not.toHaveBeenCalled();
  });
});
