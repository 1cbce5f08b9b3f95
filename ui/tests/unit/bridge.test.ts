import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, invoke } from "../../src/bridge";
import { recognisedFailure } from "../../src/errors";
import { FakeBridge } from "./harness";

beforeEach(() => {
  vi.useFakeTimers();
  installBridge(new FakeBridge());
});

afterEach(() => {
  vi.useRealTimers();
});

function settled(call: Promise<unknown>): () => { value?: unknown; error?: unknown } | null {
  let outcome: { value?: unknown; error?: unknown } | null = null;
  call.then(
    (value) => (outcome = { value }),
    (error: unknown) => (outcome = { error }),
  );
  return () => outcome;
}

describe("invoke", () => {
  it.each([
    ["check_update", 60_000],
    ["email_login_verify", 120_000],
    ["google_login", 420_000],
    ["install_update", 900_000],
    ["go_back_update", 900_000],
  ])("gives up on %s after %i ms with a text the page translates", async (cmd, limit) => {
    const outcome = settled(invoke(cmd));
    await vi.advanceTimersByTimeAsync(limit - 1);
    expect(outcome()).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    const error = String(outcome()?.error);
    expect(error).toBe(`no reply from the launcher: ${cmd} (${limit / 1000} s)`);
    expect(recognisedFailure(error)).toBe("errNoReply");
  });

  it("passes an answer in time through and waits on the folder dialog as long as the user takes", async () => {
    const bridge = new FakeBridge();
    installBridge(bridge);
    const answered = settled(invoke("check_update"));
    await bridge.answer("check_update", "1.4.0");
    await vi.advanceTimersByTimeAsync(120_000);
    expect(answered()).toEqual({ value: "1.4.0" });

    const chosen = settled(invoke("change_workspace"));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(chosen()).toBeNull();
    await bridge.answer("change_workspace", "/home/kim/work");
    expect(chosen()).toEqual({ value: "/home/kim/work" });
  });

  it("does not take a command name from the object's prototype for a limit", async () => {
    const outcome = settled(invoke("constructor"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(String(outcome()?.error)).toBe("no reply from the launcher: constructor (60 s)");
  });
});
