import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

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
  // The whole text is always the tooltip too.
  expect(b?.title ?? "").toBe(b?.textContent ?? "");
  // Unavailable is told by aria-disabled, so the button keeps the focus.
  expect(b?.disabled).toBe(false);
  return { text: b?.textContent ?? "", enabled: b ? b.getAttribute("aria-disabled") === "false" : false };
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
    // The core keeps a silent installation off a metered connection.
    expect(page.bridge.callsOf("install_update")[0]?.args).toEqual({ mode: "silent" });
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

  it("cancels its own download when pressed again, and says so without a failure notice", async () => {
    await clickWith("1.4.0");
    await page.bridge.answer("check_update", "1.4.0");
    expect(page.bridge.callsOf("install_update")[0]?.args).toEqual({});
    await page.click("#update");
    expect(page.bridge.callsOf("cancel_update")).toHaveLength(1);
    await page.bridge.fail("install_update", "다운로드를 취소했습니다.");
    expect(pill()).toEqual({ text: "업데이트 다운로드를 취소했습니다. 받은 부분은 다음에 이어서 받습니다.", enabled: false });
    expect(document.querySelector(".notice")).toBeNull();
  });

  it("says an update waits for an unmetered connection on a metered one", async () => {
    await clickWith(null);
    page.bridge.autoAnswers.set("connection_metered", true);
    await page.bridge.answer("check_update", null);
    await vi.advanceTimersByTimeAsync(2_000);
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "업데이트 — 무제한 연결을 기다리는 중", enabled: true });
  });

  it("installs a newer version and then waits for the restart", async () => {
    await clickWith("1.4.0");
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "다운로드 중…", enabled: true });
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
    ["check_update", "Error:   network down", "network down", null],
    ["check_update", "no connection to the server: Could not connect to 127.0.0.1: Network is unreachable", "서버에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요.", "no connection to the server: Could not connect to 127.0.0.1: Network is unreachable"],
    ["install_update", "번들 교체 실패: denied (엔진은 다시 띄웠습니다)", "업데이트를 설치하지 못했습니다. 현재 버전을 계속 사용합니다.", "번들 교체 실패: denied (엔진은 다시 띄웠습니다)"],
    ["install_update", "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.", "내려받은 업데이트가 불완전하거나 손상되어 설치하지 않았습니다.", "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다."],
    ["install_update", "Error:", "알 수 없는 오류", null],
  ] as const)("keeps the reason of a failing %s readable until it is closed: %j", async (cmd, reason, body, mono) => {
    await clickWith("1.4.0");
    if (cmd === "install_update") await page.bridge.answer("check_update", "1.4.0");
    await page.bridge.fail(cmd, reason);
    expect(pill()).toEqual({ text: "업데이트 실패", enabled: false });
    expect(page.state.updateBusy).toBe(false);
    expect(page.text("#notice-update-failed .notice-title")).toBe("업데이트 실패");
    expect(page.text("#notice-update-failed .notice-body")).toBe(body);
    expect(page.$("#notice-update-failed .notice-mono")?.textContent ?? null).toBe(mono);
    await vi.advanceTimersByTimeAsync(1_800);
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "업데이트", enabled: true });
    // Still there long after the button moved on; a new attempt clears it.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(page.$("#notice-update-failed")).not.toBeNull();
    await page.click("#update");
    expect(page.$("#notice-update-failed")).toBeNull();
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

describe("download progress", () => {
  async function installing(): Promise<void> {
    await statusScreen();
    await page.bridge.answer("check_update", "1.4.0");
    await page.click("#update");
    await page.bridge.answer("check_update", "1.4.0");
  }
  const progress = async (payload: Record<string, unknown>): Promise<void> => {
    page.bridge.emit("update-progress", payload);
    await vi.advanceTimersByTimeAsync(0);
  };
  const fill = (): string => page.$("#update")?.style.getPropertyValue("--progress") ?? "";

  it("shows the share downloaded as a percentage and a fill, and the plain text until the first event", async () => {
    await installing();
    expect(pill()).toEqual({ text: "다운로드 중…", enabled: true });
    await progress({ received: 2_500_000, total: 10_000_000 });
    expect(pill()).toEqual({ text: "다운로드 중… 25%", enabled: true });
    expect(fill()).toBe("25%");
    // Odd figures never show beyond 0 to 100 or make the button lie.
    await progress({ received: 12_000_000, total: 10_000_000 });
    expect(pill().text).toBe("다운로드 중… 100%");
    await progress({ received: "lots", total: 10 });
    expect(pill().text).toBe("다운로드 중… 100%");
    await page.bridge.answer("install_update", null);
    expect(pill()).toEqual({ text: "재시작 중…", enabled: false });
    expect(fill()).toBe("");
  });

  it("keeps the focus on the button and announces each step, and the download once per tenth", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", "1.4.0");
    page.$("#update")?.focus();
    await page.click("#update");
    const live = (): string => page.text("#update-live");
    expect(live()).toBe("업데이트 확인 중…");
    await page.bridge.answer("check_update", "1.4.0");
    const heard: string[] = [live()];
    for (const percent of [1, 5, 9, 10, 15, 19, 20, 55, 100]) {
      await progress({ received: percent * 100_000, total: 10_000_000 });
      if (heard[heard.length - 1] !== live()) heard.push(live());
    }
    expect(heard).toEqual(["다운로드 중…", "다운로드 중… 10%", "다운로드 중… 20%", "다운로드 중… 50%", "다운로드 중… 100%"]);
    await page.bridge.answer("install_update", null);
    expect(live()).toBe("재시작 중…");
    expect(document.activeElement?.id).toBe("update");
  });

  it("shows the amount when the size is unknown", async () => {
    await installing();
    await progress({ received: 3_456_789, total: null });
    expect(pill().text).toBe("다운로드 중… 3.5 MB");
    expect(fill()).toBe("");
  });

  it("ignores progress outside an installation", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", "1.4.0");
    await progress({ received: 1, total: 2 });
    expect(pill()).toEqual({ text: "업데이트", enabled: true });
  });

  it("holds the button during a silent installation, on a screen rendered meanwhile too, and gives it back afterwards", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", null);
    page.bridge.emit("engine-self-update", {});
    await page.bridge.answer("check_update", "1.4.0");
    expect(pill()).toEqual({ text: "다운로드 중…", enabled: false });
    await progress({ received: 1, total: 4 });
    expect(pill().text).toBe("다운로드 중… 25%");
    await page.click("#update");
    expect(page.bridge.callsOf("install_update")).toHaveLength(1);

    // A new render (another language) shows the installation at once.
    await page.status({ loggedIn: true, orgLocale: "en" });
    expect(pill()).toEqual({ text: "Downloading… 25%", enabled: false });

    // A failed silent installation shows on the button.
    await page.bridge.fail("install_update", "no answer within the time limit: no whole answer within 10000 ms");
    expect(pill()).toEqual({ text: "Update failed", enabled: true });
  });
});

describe("return to the previous version", () => {
  it("tells the page's language once, and marks the taken-back version on the button", async () => {
    page = await openPage({
      languages: ["en-US", "en"],
      updateStatus: { notice: { from: "1.3.8", to: "1.3.7", byHand: false }, previous: null, takenBack: ["1.3.8"] },
    });
    const notice = page.$("#notice-update-returned");
    expect(notice?.textContent).toContain("The update to 1.3.8 could not start, and VARNEL went back to 1.3.7.");
    await page.status({ loggedIn: true });
    await page.bridge.answer("check_update", "1.3.8");
    expect(pill()).toEqual({ text: "Update (1.3.8, failed before)", enabled: true });
  });

  it("installs silently with the silent mode, and shows a failure on the button", async () => {
    await statusScreen();
    await page.bridge.answer("check_update", null);
    page.bridge.emit("engine-self-update", {});
    await page.bridge.answer("check_update", "1.4.0");
    expect(page.bridge.callsOf("install_update").at(-1)?.args).toEqual({ mode: "silent" });
    await page.bridge.fail("install_update", "이 업데이트의 설치가 최근에 실패했습니다 — 몇 시간 뒤에 다시 시도합니다.");
    expect(pill()).toEqual({ text: "업데이트 실패", enabled: true });
  });
});
