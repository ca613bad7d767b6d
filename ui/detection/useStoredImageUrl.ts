// The object URL of a stored image for as long as a component shows it: the
// image is pinned in the URL cache while mounted and released on change or
// unmount, so the cache may free it afterwards.

import { useEffect, useState } from 'react';
import { pinImageUrl } from '../images/imageCache';

/** The URL, or undefined while loading, after a failure or without both ids. */
export function useStoredImageUrl(projectId: string | undefined, imageId: string | undefined): string | undefined {
  // The URL is kept with the ids it belongs to, so a change of ids shows
  // nothing at once instead of the previous image.
  const [state, setState] = useState<{ key: string; url: string } | undefined>(undefined);
  const key = projectId && imageId ? `${projectId}/${imageId}` : '';

  useEffect(() => {
    if (!projectId || !imageId) return undefined;
    let live = true;
    const pinned = pinImageUrl(projectId, imageId);
    const current = `${projectId}/${imageId}`;
    pinned.url.then(
      (url) => {
        if (live) setState({ key: current, url });
      },
      () => {
        if (live) setState(undefined);
      },
    );
    return () => {
      live = false;
      pinned.release();
    };
  }, [projectId, imageId]);

  return state && key !== '' && state.key === key ? state.url : undefined;
}
