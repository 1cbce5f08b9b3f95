// The only module that touches the native shell's injected bridge. Everything
// else goes through these functions, so tests and the dev server can install a
// fake `window.__VARNEL__` and the rest of the page never knows.

export type Payload = Record<string, unknown>;

export interface VarnelBridge {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __VARNEL__?: VarnelBridge;
  }
}

import { NO_BRIDGE_TEXT, NO_REPLY_PREFIX } from "./pageTexts";
import { invokeLimitMs } from "./settings";

// Read on every call rather than once at load, so a bridge installed later
// (the dev fake, a test's fake) is the one used.
function current(): VarnelBridge | undefined {
  return window.__VARNEL__;
}

export function hasBridge(): boolean {
  return current() !== undefined;
}

// Puts a stand-in in the native shell's place (dev server, tests).
export function installBridge(bridge: VarnelBridge): void {
  window.__VARNEL__ = bridge;
}

// Calls a native command. Every call settles: when no answer comes within the
// command's limit (longer than its longest native wait), it fails with a text
// of its own, and an answer that comes later is dropped.
export function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const bridge = current();
  if (!bridge) return Promise.reject(NO_BRIDGE_TEXT);
  let answer: Promise<unknown>;
  try {
    answer = Promise.resolve(bridge.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
  const limit = invokeLimitMs(cmd);
  if (limit === null) return answer;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(`${NO_REPLY_PREFIX}${cmd} (${Math.round(limit / 1000)} s)`), limit);
    answer.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (err: unknown) => {
        clearTimeout(timer);
        reject(err);
      },
    );
  });
}

// Subscribes to a native event; the handler always gets an object, so that a
// payload of an odd JSON type reads as "every field absent".
export function listen(event: string, handler: (payload: Payload) => void): Promise<() => void> {
  const bridge = current();
  if (!bridge) return Promise.reject(NO_BRIDGE_TEXT);
  const wrapped = (payload: unknown): void => {
    handler(isObject(payload) ? payload : {});
  };
  try {
    return Promise.resolve(bridge.listen(event, wrapped));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function setWindowTitle(title: string): Promise<unknown> {
  return invoke("window|set_title", { title });
}

export function isObject(value: unknown): value is Payload {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
