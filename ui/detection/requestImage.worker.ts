// A request-image worker: decodes stored pictures and makes the images sent
// to the AI (whole picture, tiles, example crops) away from the page's main
// thread.

import { createRequestImageHandler, type RequestImageMessage, type RequestImageReply } from './requestImageCore';

interface WorkerScope {
  onmessage: ((event: MessageEvent<RequestImageMessage>) => void) | null;
  postMessage(message: RequestImageReply): void;
}

const scope = self as unknown as WorkerScope;

// Workers only: not in the page's type library.
const ReaderSync = (globalThis as { FileReaderSync?: new () => { readAsDataURL(blob: Blob): string } }).FileReaderSync;

const handler = createRequestImageHandler({
  async decode(source) {
    const response = await (typeof source === 'string' ? fetch(source) : fetch(source.url, source.init));
    if (!response.ok) throw new Error(`${response.status}`);
    return createImageBitmap(await response.blob());
  },
  canvas: (width, height) => new OffscreenCanvas(width, height),
  // The web view's own reader writes Base64 far faster than a loop in script.
  readBase64:
    ReaderSync
      ? async (blob) => {
          const url = new ReaderSync().readAsDataURL(blob);
          return url.slice(url.indexOf(',') + 1);
        }
      : undefined,
  // The picture being sent and the next one, made ahead.
  keep: 2,
});

scope.onmessage = (event) => {
  const message = event.data;
  if ('forget' in message) handler.forget();
  else void handler.handle(message).then((reply) => scope.postMessage(reply));
};
