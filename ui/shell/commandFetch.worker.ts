// Makes command calls whose answers are large bytes (stored pictures) away
// from the page's main thread: the answer becomes a Blob here and only a
// reference to it goes back to the page.

/** What the page asks: one command call, as `commandRequest` describes it. */
export interface CommandFetchRequest {
  id: number;
  url: string;
  init: { method: 'POST'; headers: Record<string, string>; body: string };
  blobType: string;
}

/**
 * What the worker answers: the bytes as a Blob of the type asked for, the
 * command's failure text, or `unreachable` when the worker could not reach
 * the shell at all (the page then makes its calls itself).
 */
export type CommandFetchReply = { id: number; blob: Blob } | { id: number; error: string } | { id: number; unreachable: string };

interface WorkerScope {
  onmessage: ((event: MessageEvent<CommandFetchRequest>) => void) | null;
  postMessage(message: CommandFetchReply): void;
}

const scope = self as unknown as WorkerScope;

async function run({ id, url, init, blobType }: CommandFetchRequest): Promise<CommandFetchReply> {
  let response: Response;
  try {
    response = await fetch(url, init);
  } catch (err) {
    return { id, unreachable: err instanceof Error ? err.message : String(err) };
  }
  try {
    if (!response.ok) return { id, error: await response.text() };
    const blob = await response.blob();
    // A slice only relabels the bytes.
    return { id, blob: blob.slice(0, blob.size, blobType) };
  } catch (err) {
    return { id, error: err instanceof Error ? err.message : String(err) };
  }
}

scope.onmessage = (event) => {
  void run(event.data).then((reply) => scope.postMessage(reply));
};
