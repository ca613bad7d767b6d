// What every model reply read as JSON goes through first. Models wrap their
// JSON in code fences, write words before it and notes after it; a fenced
// block is the reply itself, whatever the text around it holds. Values taken
// from a reply are turned into text without calling anything the reply
// itself supplies, so no reply can make a reader throw.

const FENCED_BLOCK = /```(?:json)?\s*([\s\S]*?)```/i;

/** Attempts, best first: the inside of the first fenced block, then the whole text. */
function bodies(text: string): string[] {
  const trimmed = text.trim();
  const out: string[] = [];
  const block = FENCED_BLOCK.exec(trimmed);
  if (block) out.push(block[1]);
  // A leading fence and a trailing one go (a reply cut off inside its block
  // has no closing fence).
  out.push(trimmed.replace(/^```(?:json)?\s*/i, '').replace(/```\s*$/, ''));
  return out;
}

function tryParse(text: string): { value: unknown } | undefined {
  try {
    return { value: JSON.parse(text) as unknown };
  } catch {
    return undefined;
  }
}

/**
 * The JSON value of a reply, or undefined when none can be read. In each
 * attempt the text before the first bracket is dropped; when it does not
 * parse, the text after the last closing bracket (then after the last one of
 * the other kind) is dropped too.
 */
export function readReplyJson(text: string): { value: unknown } | undefined {
  for (const body of bodies(text)) {
    const start = body.search(/[[{]/);
    const from = start > 0 ? body.slice(start) : body;
    const whole = tryParse(from);
    if (whole) return whole;
    const ends = [from.lastIndexOf('}'), from.lastIndexOf(']')].filter((i) => i >= 0).sort((a, b) => b - a);
    for (const end of ends) {
      const cut = tryParse(from.slice(0, end + 1));
      if (cut) return cut;
    }
  }
  return undefined;
}

/**
 * A reply value as text, the way the language would write it, but never
 * through the value's own methods: a JSON object may carry a `toString`
 * member that is no function. Objects read "[object Object]", lists their
 * items joined by commas, null and absent values nothing.
 */
export function replyValueText(value: unknown): string {
  return valueText(value, 0);
}

// Lists nested deeper than this read as nothing rather than exhausting the stack.
const MAX_LIST_DEPTH = 32;

function valueText(value: unknown, depth: number): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  if (Array.isArray(value)) return depth >= MAX_LIST_DEPTH ? '' : value.map((v) => valueText(v, depth + 1)).join(',');
  return '[object Object]';
}
