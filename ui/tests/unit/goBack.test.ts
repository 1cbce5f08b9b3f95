import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

let page: Page;
const SIGNED_IN = { loggedIn: true, email: "kim@acme.kr", root: "/Users/kim/VARNEL" };
const KEPT = { notice: null, previous: "1.3.6", takenBack: [] };

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  page.stop();
  vi.useRealTimers();
});

// The status screen with the boot's update status and the label check answered.
async function statusScreen(updateStatus: unknown = KEPT): Promise<void> {
  page = await openPage({ updateStatus });
  await page.status(SIGNED_IN);
  await page.bridge.answer("check_update", null);
}

const control = (): { shown: boolean; text: string; busy: boolean } => {
  const button = page.$("#goback-btn");
  return {
    shown: page.$("#goback")?.hidden === false && button?.hidden === false,
    text: button?.textContent ?? "",
    busy: button?.getAttribute("aria-disabled") === "true",
  };
};
const asking = (): boolean => page.$("#goback-confirm")?.hidden === false;
const focused = (): string => document.activeElement?.id ?? "";

async function confirmGoBack(): Promise<void> {
  await page.click("#goback-btn");
  await page.click("#goback-yes");
}

describe("the way back's control", () => {
  it.each([
    [KEPT, true],
    [{ notice: null, previous: null, takenBack: [] }, false],
    [{ notice: null, previous: "", takenBack: [] }, false],
    [{ notice: null, previous: 136, takenBack: [] }, false],
    [{ notice: null, takenBack: [] }, false],
    [null, false],
  ])("update status %j: shown %s", async (updateStatus, shown) => {
    await statusScreen(updateStatus);
    expect(control().shown).toBe(shown);
    if (shown) expect(control()).toEqual({ shown: true, text: "1.3.6 버전으로 되돌리기", busy: false });
  });

  it("appears on a screen already shown when the status comes late, and sits between the update button and the picker", async () => {
    page = await openPage({ answerBoot: false });
    await page.status(SIGNED_IN);
    expect(control().shown).toBe(false);
    await page.bridge.answer("update_status", KEPT);
    expect(control().shown).toBe(true);
    const order = [...document.querySelectorAll("button")].map((b) => b.id).filter((id) => id !== "");
    expect(order.slice(0, 5)).toEqual(["dbloc", "update", "goback-btn", "goback-yes", "goback-no"]);
    expect(order[5]).toBe("wsbtn");
  });
});

describe("going back", () => {
  it("asks in place first, with the focus on the safe answer, and Cancel or Escape change nothing", async () => {
    await statusScreen();
    page.$("#goback-btn")?.focus();
    await page.click("#goback-btn");
    expect(asking()).toBe(true);
    expect(control().shown).toBe(false);
    expect(page.text("#goback-question")).toBe("VARNEL을 1.3.6 버전으로 되돌리고 다시 시작할까요?");
    expect(page.$("#goback-confirm")?.getAttribute("aria-labelledby")).toBe("goback-question");
    expect(focused()).toBe("goback-no");

    await page.click("#goback-no");
    expect(asking()).toBe(false);
    expect(focused()).toBe("goback-btn");

    await page.click("#goback-btn");
    page.$("#goback-no")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    expect(asking()).toBe(false);
    expect(focused()).toBe("goback-btn");
    expect(page.bridge.callsOf("go_back_update")).toHaveLength(0);
  });

  it("on confirmation calls the core once and stays busy, with the update flows held, until the process is replaced", async () => {
    await statusScreen();
    page.$("#goback-btn")?.focus();
    await confirmGoBack();
    expect(page.bridge.callsOf("go_back_update").map((c) => c.args)).toEqual([{}]);
    expect(control()).toEqual({ shown: true, text: "1.3.6 버전으로 되돌리는 중…", busy: true });
    expect(focused()).toBe("goback-btn");
    expect(page.text("#goback-live")).toBe("1.3.6 버전으로 되돌리는 중…");
    expect(page.$("#update")?.getAttribute("aria-disabled")).toBe("true");

    // Pressing either control again, the engine's update request and a focus check start nothing.
    const before = page.bridge.calls.length;
    await page.click("#goback-btn");
    await page.click("#update");
    page.bridge.emit("engine-self-update", {});
    window.dispatchEvent(new Event("focus"));
    await vi.advanceTimersByTimeAsync(0);
    expect(page.bridge.calls.length).toBe(before);
    expect(asking()).toBe(false);

    // A screen drawn meanwhile (another language) shows the same.
    await page.status({ ...SIGNED_IN, orgLocale: "en" });
    expect(control()).toEqual({ shown: true, text: "Going back to 1.3.6…", busy: true });

    await page.bridge.answer("go_back_update", null);
    expect(control().busy).toBe(true);
    expect(document.querySelector(".notice")).toBeNull();
  });

  it.each([
    // A text the core's tables know is told in the page's words, the original beside it.
    ["되돌아갈 이전 버전이 없습니다.", "되돌아갈 이전 버전이 없습니다.", "되돌아갈 이전 버전이 없습니다.", false],
    ["엔진이 실행 중이 아닙니다.", "VARNEL 엔진이 실행 중이 아닙니다. 런처를 다시 시작해 주세요.", "엔진이 실행 중이 아닙니다.", true],
    ["이전 버전과 번들을 맞바꾸지 못했습니다: Permission denied", "이전 버전으로 돌아가지 못했습니다. 지금 버전은 그대로 실행됩니다.", "이전 버전과 번들을 맞바꾸지 못했습니다: Permission denied", true],
    // Any other text is shown as it came.
    ["something nobody foresaw", "something nobody foresaw", null, true],
  ] as const)("shows a failure %j in a notice and gives the controls back", async (reason, body, mono, kept) => {
    await statusScreen();
    await confirmGoBack();
    await page.bridge.fail("go_back_update", reason);
    expect(page.text("#notice-go-back-failed .notice-title")).toBe("1.3.6 버전으로 되돌리지 못했습니다");
    expect(page.text("#notice-go-back-failed .notice-body")).toBe(body);
    expect(page.$("#notice-go-back-failed .notice-mono")?.textContent ?? null).toBe(mono);
    expect(page.text("#goback-live")).toBe("");
    // Only while the core still keeps the previous release is it offered again.
    if (kept) expect(control()).toEqual({ shown: true, text: "1.3.6 버전으로 되돌리기", busy: false });
    else expect(control().shown).toBe(false);
    expect(page.state.updateBusy).toBe(false);
    await page.bridge.answer("check_update", "1.4.0");
    expect(page.$("#update")?.getAttribute("aria-disabled")).toBe("false");
    expect(page.text("#update")).toBe("업데이트");
    // A new attempt clears the old notice.
    if (kept) {
      await confirmGoBack();
      expect(page.$("#notice-go-back-failed")).toBeNull();
    }
  });

  it("hands the focus to the update button when the control goes", async () => {
    await statusScreen();
    page.$("#goback-btn")?.focus();
    await confirmGoBack();
    await page.bridge.fail("go_back_update", "되돌아갈 이전 버전이 없습니다.");
    expect(focused()).toBe("update");
  });

  it("waits for an update flow under way, and says so instead of calling the core", async () => {
    await statusScreen();
    page.bridge.emit("engine-self-update", {});
    await confirmGoBack();
    expect(page.bridge.callsOf("go_back_update")).toHaveLength(0);
    expect(page.$("#notice-go-back-failed")?.className).toBe("notice notice-warn");
    expect(page.text("#notice-go-back-failed .notice-body")).toBe(
      "업데이트를 확인하거나 설치하는 중입니다. 끝난 뒤에 다시 시도하세요.",
    );
    expect(control()).toEqual({ shown: true, text: "1.3.6 버전으로 되돌리기", busy: false });

    await page.bridge.answer("check_update", null);
    await confirmGoBack();
    expect(page.bridge.callsOf("go_back_update")).toHaveLength(1);
  });
});
