// When an embedded PDF frame has its PDF on screen. WebKitGTK shows a PDF
// in its own viewer, a frame nested inside the PDF document, and the PDF
// document itself never reports its load: the frame's load event does not
// come. The nested viewer's load does, as soon as the viewer is up, so that
// counts as well (the frame's own load still counts where an engine sends it).

/** How often the frame is looked at for the nested viewer. */
export const VIEWER_LOOK_MS = 100;
/**
 * Once the nested viewer is there, the longest wait for its load: its load
 * may have come between two looks, and the viewer shows the PDF right after.
 */
export const VIEWER_GRACE_MS = 1500;

/**
 * Calls `opened` once, when `frame` has loaded or the PDF viewer nested in
 * it has; answers a function that stops watching.
 */
export function watchPdfFrame(frame: HTMLIFrameElement, opened: () => void): () => void {
  let done = false;
  let viewer: HTMLIFrameElement | null = null;
  let grace: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    done = true;
    clearInterval(look);
    clearTimeout(grace);
    frame.removeEventListener('load', finish);
    viewer?.removeEventListener('load', finish);
  };
  function finish() {
    if (done) return;
    stop();
    opened();
  }
  const look = setInterval(() => {
    let nested: HTMLIFrameElement | null = null;
    try {
      nested = frame.contentDocument?.querySelector('iframe') ?? null;
    } catch {
      return; // a document of another origin: only the frame's own load tells
    }
    if (nested === null || nested === viewer) return;
    viewer?.removeEventListener('load', finish);
    viewer = nested;
    viewer.addEventListener('load', finish);
    clearTimeout(grace);
    grace = setTimeout(finish, VIEWER_GRACE_MS);
  }, VIEWER_LOOK_MS);
  frame.addEventListener('load', finish);
  return stop;
}
