// A scripted stand-in for callModel in detection tests: every call waits
// until the test answers it, in any order, or is answered at once by an
// automatic responder. Counts the calls in flight.

import type { MessagePart, RetryWait } from '../providers/client';
import type { Usage } from '../project/types';

export interface ScriptedCall {
  provider: string;
  model: string;
  parts: MessagePart[];
  /** The texts of the call's text parts, joined by line feeds. */
  text: string;
  answered: boolean;
  reply: (text: string, usage?: Usage) => void;
  fail: (error: unknown) => void;
  /** Tells the caller that the call waits before trying again. */
  waitToRetry: (wait: RetryWait) => void;
}

type Options = { onUsage?: (usage: Usage, info: { model: string; version?: string }) => void; onRetry?: (wait: RetryWait) => void };

export interface ScriptedModel {
  callModel: (provider: string, model: string, parts: MessagePart[], options?: Options) => Promise<{ text: string; usage: Usage; model: string }>;
  calls: ScriptedCall[];
  inFlight: () => number;
  maxInFlight: () => number;
  /** Answers every call at once from its parts (an Error result fails the call). */
  respond: (responder: ((call: ScriptedCall) => string | Error) | undefined) => void;
  /** Waits until at least `n` calls were made. */
  waitForCalls: (n: number) => Promise<void>;
}

export const CALL_USAGE: Usage = { calls: 1, inputTokens: 100, outputTokens: 10 };

/** Lets pending promise callbacks and timers of zero delay run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

export function scriptedModel(): ScriptedModel {
  const calls: ScriptedCall[] = [];
  let inFlight = 0;
  let maxInFlight = 0;
  let responder: ((call: ScriptedCall) => string | Error) | undefined;

  const callModel: ScriptedModel['callModel'] = (provider, model, parts, options = {}) =>
    new Promise((resolve, reject) => {
      inFlight++;
      maxInFlight = Math.max(maxInFlight, inFlight);
      const finish = () => {
        if (call.answered) throw new Error('call answered twice');
        call.answered = true;
        inFlight--;
      };
      const call: ScriptedCall = {
        provider,
        model,
        parts,
        text: parts.map((p) => (p.kind === 'text' ? p.text : '')).join('\n'),
        answered: false,
        reply(text, usage = CALL_USAGE) {
          finish();
          options.onUsage?.(usage, { model });
          resolve({ text, usage, model });
        },
        fail(error) {
          finish();
          reject(error);
        },
        waitToRetry(wait) {
          options.onRetry?.(wait);
        },
      };
      calls.push(call);
      if (responder) {
        const answer = responder(call);
        if (answer instanceof Error) call.fail(answer);
        else call.reply(answer);
      }
    });

  return {
    callModel,
    calls,
    inFlight: () => inFlight,
    maxInFlight: () => maxInFlight,
    respond(next) {
      responder = next;
    },
    async waitForCalls(n) {
      for (let i = 0; i < 200 && calls.length < n; i++) await new Promise((resolve) => setTimeout(resolve, 0));
      if (calls.length < n) throw new Error(`expected ${n} calls, got ${calls.length}`);
    },
  };
}
