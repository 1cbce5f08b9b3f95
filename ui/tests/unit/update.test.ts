import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";
import { updateFailureReason } from "../../src/update";

let page: Page;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  page.stop();
  vi.useRealTimers();
});

const pill = (): { text: string; enabled: boolean } => {
  const b = page.$<HTMLButtonElement>("#update");
  return { text: b?.textContent ?? "", enabled: b ? !b.disabled : false };
};

async function statusScreen(): Promise<void> {
  page = await openPage();
  await page.status({ loggedIn: true });
}

describe("label check", () => {
  it.each([
    [{ answer: "1.4.0" }, { text: "업데이트", enabled: true }],
    [{ answer: null }, { text: "최신 버전", enabled: true }],
    [{ fail: "timeout" }, { text: "업데이트 확인 실패 — 클릭해 재시도", enabled: true }],
  ] as const)("%j -> %j", async (outcome, expected) => {
    await statusScreen();
    expect(pill()).toEqual({ text: "업데이트 확인 중…", enabled: false });
    if ("fail" in outcome) await page.bridge.fail("check_update", outcome.fail);
    else await page.bridge.answer("check_update", outcome.answer);
    expect(pill()).toEqual(expected);
  });

  it("lets only the latest check write the button", async () => {
    await statusScreen();
    window.dispatchEvent(new Event("focus"));
    const [older, newer] = page.bridge.callsOf("check_update").slice(-2);
    newer?.resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    older?.resolve("9.9.9");
    await vi.advanceTimersByTimeAsync(0);
    expect(pill().text).toBe("최신 버전");
  });

  it("leaves the button alone when the silent flow started while it was under way", async () => {
    await statusScreen();
    page.bridge.emit("engine-self-update", {});
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "업데이트 확인 중…", enabled: false });
  });

  it("is skipped while the silent flow runs, leaving the rendered button as it is", async () => {
    page = await openPage({ answerBoot: false });
    await page.status({ loggedIn: true });
    expect(page.bridge.callsOf("check_update")).toHaveLength(1);
    await page.bridge.answer("check_update", null);
    expect(pill()).toEqual({ text: "업데이트 확인 중…", enabled: false });
  });
});

describe("silent flow", () => {
  it("installs a newer version found at start and on the engine's request, and shows nothing", async () => {
    page = await openPage({ answerBoot: false });
    await page.bridge.answer("check_update", "1.4.0");
    expect(page.bridge.callsOf("install_update")).toHaveLength(1);
    page.bridge.emit("engine-self-update", {});
    expect(page.bridge.callsOf("check_update")).toHaveLength(1);
    await page.bridge.fail("install_update", "download failed");
    page.bridge.emit("engine-self-update", { evt: "selfUpdate" });
    expect(page.bridge.callsOf("check_update")).toHaveLength(2);
    await page.bridge.fail("check_update", "offline");
    expect(page.state.updateBusy).toBe(false);
  });

  it("ignores a click on the update button while it runs", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", "1.4.0");
    page.bridge.emit("engine-self-update", {});
    const before = page.bridge.calls.length;
    await page.click("#update");
    expect(page.bridge.calls.length).toBe(before);
    expect(pill()).toEqual({ text: "업데이트", enabled: true });
  });
});

describe("button flow", () => {
  async function clickWith(label: string | null): Promise<void> {
    await statusScreen();
    await page.bridge.answer("check_update", label);
    await page.click("#update");
    expect(pill()).toEqual({ text: "업데이트 확인 중…", enabled: false });
  }

  it("installs a newer version and then waits for the restart", async () => {
    await clickWith("1.4.0");
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "다운로드 중…", enabled: false });
    await page.bridge.answer("install_update", null);
    expect(pill()).toEqual({ text: "재시작 중…", enabled: false });
    // Nothing restarted (no newer version any more): 1,800 ms later the label check tells the truth.
    await vi.advanceTimersByTimeAsync(1_799);
    expect(page.bridge.hasPending("check_update")).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(pill()).toEqual({ text: "재시작 중…", enabled: true });
    await page.bridge.answer("check_update", null);
    expect(pill()).toEqual({ text: "최신 버전", enabled: true });
  });

  it("says up to date when there is nothing to install", async () => {
    await clickWith(null);
    await page.bridge.answer("check_update", null);
    expect(pill()).toEqual({ text: "최신 버전", enabled: false });
    await vi.advanceTimersByTimeAsync(1_800);
    expect(pill()).toEqual({ text: "최신 버전", enabled: true });
  });

  it.each([
    ["check_update", "Error:   network down", "업데이트 실패: network down"],
    ["install_update", "번들 교체 실패: denied (엔진은 다시 띄웠습니다)", "업데이트 실패: 번들 교체 실패: denied (엔진은 다시 띄웠습니다)"],
    ["install_update", "Error:", "업데이트 실패"],
  ] as const)("shows a failing %s as a failed update: %j", async (cmd, reason, label) => {
    await clickWith("1.4.0");
    if (cmd === "install_update") await page.bridge.answer("check_update", "1.4.0");
    await page.bridge.fail(cmd, reason);
    expect(pill()).toEqual({ text: label, enabled: false });
    expect(page.state.updateBusy).toBe(false);
    await vi.advanceTimersByTimeAsync(1_800);
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "업데이트", enabled: true });
  });

  it("is not overwritten by a label check that was under way when it started", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", "1.4.0");
    window.dispatchEvent(new Event("focus"));
    await page.click("#update");
    // The focus check answers late, successfully or not.
    await page.bridge.fail("check_update", "late");
    expect(pill()).toEqual({ text: "업데이트 확인 중…", enabled: false });
  });
});

describe("failure reason", () => {
  it.each([
    ["Error: boom", "boom"],
    ["Error:boom", "boom"],
    ["error: boom", "error: boom"],
    ["x Error: boom", "x Error: boom"],
    ["a".repeat(120), "a".repeat(90)],
    ["Error: " + "한".repeat(100), "한".repeat(90)],
    // Cut by characters, never through the middle of one.
    ["😀".repeat(100), "😀".repeat(90)],
  ])("%j -> %j", (text, reason) => {
    expect(updateFailureReason(text)).toBe(reason);
  });
});
