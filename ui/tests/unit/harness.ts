// A fake native shell for the page: it records every command call and keeps it
// pending until the test answers it, and delivers engine events on demand.
import { vi } from "vitest";
import type { VarnelBridge } from "../../src/bridge";

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  settled: boolean;
  resolve(value: unknown): void;
  reject(text: string): void;
}

type Handler = (payload: unknown) => void;

export class FakeBridge implements VarnelBridge {
  readonly calls: Call[] = [];
  private readonly handlers = new Map<string, Set<Handler>>();
  // Commands answered at once, for calls a test does not care to steer.
  readonly autoAnswers = new Map<string, unknown>([
    ["window|set_title", null],
    ["connection_metered", false],
    ["set_tray_language", null],
  ]);

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const call: Call = {
        cmd,
        args,
        settled: false,
        resolve: (v) => {
          call.settled = true;
          resolve(v);
        },
        reject: (e) => {
          call.settled = true;
          reject(e);
        },
      };
      this.calls.push(call);
      if (this.autoAnswers.has(cmd)) call.resolve(this.autoAnswers.get(cmd));
    });
  }

  listen(event: string, handler: Handler): Promise<() => void> {
    const set = this.handlers.get(event) ?? new Set<Handler>();
    set.add(handler);
    this.handlers.set(event, set);
    return Promise.resolve(() => void set.delete(handler));
  }

  listenedEvents(): string[] {
    return [...this.handlers.entries()].filter(([, s]) => s.size > 0).map(([e]) => e);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  private oldestPending(cmd: string): Call {
    const call = this.calls.find((c) => c.cmd === cmd && !c.settled);
    if (!call) throw new Error(`no pending ${cmd} call; calls so far: ${this.commands().join(", ")}`);
    return call;
  }

  // Answers the oldest unanswered call of the command, then lets the page react.
  async answer(cmd: string, value: unknown = null): Promise<void> {
    this.oldestPending(cmd).resolve(value);
    await flush();
  }

  async fail(cmd: string, text: string): Promise<void> {
    this.oldestPending(cmd).reject(text);
    await flush();
  }

  hasPending(cmd: string): boolean {
    return this.calls.some((c) => c.cmd === cmd && !c.settled);
  }
}

// Runs every queued promise continuation (the page's flows chain a few).
export async function flush(): Promise<void> {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

export type Page = Awaited<ReturnType<typeof openPage>>;

// Boots a fresh copy of the page against a new fake bridge. Boot's own update
// check and version request are answered unless the test wants to steer them.
// The system's languages are Korean unless the test names others.
export async function openPage(
  opts: { answerBoot?: boolean; languages?: readonly string[]; updateStatus?: unknown } = {},
) {
  vi.resetModules();
  const languages = opts.languages ?? ["ko-KR", "ko"];
  Object.defineProperty(navigator, "languages", { value: languages, configurable: true });
  Object.defineProperty(navigator, "language", { value: languages[0] ?? "", configurable: true });
  document.body.innerHTML = '<main id="app"></main>';
  const bridge = new FakeBridge();
  window.__VARNEL__ = bridge;
  const app = await import("../../src/app");
  const { state } = await import("../../src/state");
  const locale = await import("../../src/i18n/locale");
  const stop = app.boot();
  await flush();
  if (opts.answerBoot !== false) {
    await bridge.answer("update_status", opts.updateStatus ?? { notice: null, previous: null, takenBack: [] });
    await bridge.answer("check_update", null);
    await bridge.answer("app_version", "1.3.7");
  }
  const $ = <T extends HTMLElement = HTMLElement>(sel: string): T | null => document.querySelector<T>(sel);
  const click = async (sel: string): Promise<void> => {
    const el = $(sel);
    if (!el) throw new Error(`nothing matches ${sel}`);
    el.click();
    await flush();
  };
  const type = (sel: string, value: string): void => {
    const el = $<HTMLInputElement>(sel);
    if (!el) throw new Error(`nothing matches ${sel}`);
    el.value = value;
  };
  const pressEnter = async (sel: string): Promise<void> => {
    $(sel)?.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await flush();
  };
  const status = async (payload: Record<string, unknown>): Promise<void> => {
    bridge.emit("engine-status", { evt: "status", ...payload });
    await flush();
  };
  const text = (sel: string): string => $(sel)?.textContent ?? "";
  const view = (): "main" | "email" | "status" | "none" =>
    $("#apple") ? "main" : $("#em-input") ? "email" : $(".launcher") ? "status" : "none";
  return { bridge, state, locale, stop, $, click, type, pressEnter, status, text, view };
}
