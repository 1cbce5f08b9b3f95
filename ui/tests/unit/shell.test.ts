import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

let page: Page;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  page?.stop();
  vi.useRealTimers();
});

const SIGNED_IN = { loggedIn: true, email: "kim@acme.kr", root: "/Users/kim/VARNEL", orgId: "o1", orgName: "Acme" };

describe("boot", () => {
  it("subscribes to the engine events, checks for updates, asks the version, titles the window and shows the login screen", async () => {
    page = await openPage({ answerBoot: false });
    expect(page.bridge.listenedEvents().sort()).toEqual(
      [
        "engine-connector-activated",
        "engine-mirror-complete",
        "engine-org-select",
        "engine-root-changed",
        "engine-safety-number",
        "engine-self-update",
        "engine-status",
        "update-progress",
        "signin-browser-hint",
      ].sort(),
    );
    expect(page.bridge.commands()).toEqual(["update_status", "check_update", "app_version", "window|set_title", "set_tray_language"]);
    expect(page.bridge.callsOf("window|set_title")[0]?.args).toEqual({ title: "VARNEL 런처" });
    expect(page.view()).toBe("main");
    expect(page.state.currentScreen).toBe("login");
  });

  it("starts the first silent update check only once the page has loaded", async () => {
    Object.defineProperty(document, "readyState", { value: "interactive", configurable: true });
    try {
      page = await openPage({ answerBoot: false });
      expect(page.bridge.callsOf("check_update")).toHaveLength(0);
      window.dispatchEvent(new Event("load"));
      await vi.advanceTimersByTimeAsync(0);
      expect(page.bridge.callsOf("check_update")).toHaveLength(1);
    } finally {
      Reflect.deleteProperty(document, "readyState");
    }
  });

  it("shows the version once it arrives and none when the request fails", async () => {
    page = await openPage({ answerBoot: false });
    await page.status(SIGNED_IN);
    expect(page.text("#ver")).toBe("");
    await page.bridge.answer("app_version", "1.3.7");
    expect(page.text("#ver")).toBe("v1.3.7");
    page.stop();

    page = await openPage({ answerBoot: false });
    await page.bridge.fail("app_version", "boom");
    await page.status(SIGNED_IN);
    expect(page.text("#ver")).toBe("");
  });
});

describe("language", () => {
  it.each([
    [["ja-JP", "en-US"], "ja", "ja", "VARNEL ランチャー"],
    [["fr-FR", "en-GB"], "en", "en", "VARNEL Launcher"],
    [["zh-HK"], "zh-tw", "zh-TW", "VARNEL 啟動器"],
    [["fr", "de"], "ko", "ko", "VARNEL 런처"],
    [[], "ko", "ko", "VARNEL 런처"],
  ])("a system preferring %j starts in %s", async (languages, locale, lang, title) => {
    page = await openPage({ languages });
    expect(page.locale.currentLocale()).toBe(locale);
    expect(document.documentElement.lang).toBe(lang);
    expect(page.bridge.callsOf("window|set_title")[0]?.args).toEqual({ title });
    expect(page.bridge.callsOf("set_tray_language")[0]?.args).toEqual({ locale });
  });

  it("follows the workspace's language, and keeps the one it shows when a status names none", async () => {
    page = await openPage({ languages: ["ja"] });
    expect(page.text("#email")).toBe("メールで続ける");
    await page.status({ ...SIGNED_IN, orgLocale: "zh-Hant" });
    expect(document.documentElement.lang).toBe("zh-TW");
    expect(page.text("#logout")).toBe("登出");

    // Signing out: the engine's signed-out status names no workspace language.
    await page.click("#logout");
    await page.bridge.answer("engine_logout");
    await page.status({ loggedIn: false });
    expect(page.locale.currentLocale()).toBe("zh-tw");
    expect(page.text("#email")).toBe("使用電子郵件繼續");

    // A workspace language the page does not speak gives the system's.
    await page.status({ ...SIGNED_IN, orgLocale: "pt-BR" });
    expect(page.text("#logout")).toBe("ログアウト");
    expect(document.documentElement.lang).toBe("ja");
  });
});

describe("status handler", () => {
  type Start = "main" | "email" | "status";
  const reach = async (start: Start): Promise<void> => {
    if (start === "email") await page.click("#email");
    if (start === "status") await page.status(SIGNED_IN);
  };

  it.each([
    { from: "main", status: { loggedIn: true }, view: "status", msg: null },
    { from: "email", status: { loggedIn: true }, view: "status", msg: null },
    { from: "main", status: {}, view: "main", msg: "" },
    { from: "email", status: { loggedIn: false }, view: "email", msg: "" },
    { from: "main", status: { sessionExpired: true }, view: "main", msg: "세션이 만료됐어요. 다시 로그인해주세요." },
    { from: "email", status: { sessionExpired: true }, view: "email", msg: "세션이 만료됐어요. 다시 로그인해주세요." },
    { from: "status", status: {}, view: "main", msg: "" },
    { from: "status", status: { sessionExpired: true, loggedIn: true }, view: "main", msg: "세션이 만료됐어요. 다시 로그인해주세요." },
    { from: "status", status: { ...SIGNED_IN, orgName: "Beta" }, view: "status", msg: null },
  ] as const)("$from + $status -> $view", async ({ from, status, view, msg }) => {
    page = await openPage();
    await reach(from);
    await page.status(status);
    expect(page.view()).toBe(view);
    expect(page.state.currentScreen).toBe(view === "status" ? "status" : "login");
    if (msg !== null) expect(page.text("#msg")).toBe(msg);
  });

  it("keeps what was typed in the email view when a signed-out status arrives", async () => {
    page = await openPage();
    await page.click("#email");
    page.type("#em-input", "kim@acme.kr");
    await page.status({ loggedIn: false });
    expect(page.$<HTMLInputElement>("#em-input")?.value).toBe("kim@acme.kr");
  });

  it("refreshes in place for the same language, keeping the picker open, and renders again for a new one", async () => {
    page = await openPage();
    await page.status({ ...SIGNED_IN, orgLocale: "ko-KR" });
    await page.click("#wsbtn");
    await page.status({ ...SIGNED_IN, orgName: "Acme 2", orgLocale: "ko" });
    expect(page.$("#ws-combo-menu")?.hidden).toBe(false);
    expect(page.text("#ws-combo-name")).toBe("Acme 2");
    expect(page.bridge.callsOf("window|set_title")).toHaveLength(1);

    await page.status({ ...SIGNED_IN, orgLocale: "en-US" });
    expect(page.$("#ws-combo-menu")?.hidden).toBe(true);
    expect(page.text("#logout")).toBe("Log out");
    expect(page.bridge.callsOf("window|set_title").at(-1)?.args).toEqual({ title: "VARNEL Launcher" });
    expect(page.bridge.callsOf("set_tray_language").at(-1)?.args).toEqual({ locale: "en" });

    // An unknown language falls back to Korean, which is a change too.
    await page.status({ ...SIGNED_IN, orgLocale: "pt-BR" });
    expect(page.text("#logout")).toBe("로그아웃");
  });

  it("leaves a showing login view in its language and uses the new one at the next render", async () => {
    page = await openPage();
    await page.status({ loggedIn: false, orgLocale: "en" });
    expect(page.text("#email")).toBe("이메일로 계속하기");
    await page.click("#email");
    expect(page.text("#em-send")).toBe("Send code");
  });

  it("shows the reject dialog over any screen while rejected, and never together with an expired session", async () => {
    page = await openPage();
    await page.status({ rejected: true });
    expect(page.view()).toBe("main");
    expect(page.text("#reject-reason")).toBe("다른 PC에서 VARNEL 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.");
    await page.status({ ...SIGNED_IN, rejected: true, rejectReason: "seat taken" });
    expect(page.text("#reject-reason")).toBe("seat taken");
    await page.status(SIGNED_IN);
    expect(page.$("#reject-modal")).toBeNull();
    await page.status({ rejected: true, sessionExpired: true });
    expect(page.$("#reject-modal")).toBeNull();
    expect(page.view()).toBe("main");
    expect(page.text("#msg")).toBe("세션이 만료됐어요. 다시 로그인해주세요.");
  });

  it("escapes engine texts put into markup", async () => {
    page = await openPage();
    const evil = `<img src=x onerror="alert(1)">&'`;
    await page.status({ ...SIGNED_IN, orgName: evil, email: evil, root: evil, rejected: true, rejectReason: evil });
    expect(page.$("img[src=x]")).toBeNull();
    expect(page.text("#ws-combo-name")).toBe(evil);
    expect(page.text("#reject-reason")).toBe(evil);
    page.bridge.emit("engine-safety-number", { safetyNumber: evil });
    expect(page.text("#notice-safety-number .notice-mono")).toBe(evil);
    expect(page.$("img[src=x]")).toBeNull();
  });
});

describe("workspace list", () => {
  it("waits for the status screen when it arrives on the login screen, an empty list included", async () => {
    page = await openPage();
    page.bridge.emit("engine-org-select", { orgs: [] });
    expect(page.state.pendingOrgs).toEqual([]);
    await page.status(SIGNED_IN);
    expect(page.$("#ws-combo-menu")?.hidden).toBe(false);
    expect(page.text("#ws-combo-menu")).toBe("워크스페이스가 없어요");
    expect(page.state.pendingOrgs).toBeNull();
  });

  it("opens the picker again with the list when it arrives on the status screen", async () => {
    page = await openPage();
    await page.status(SIGNED_IN);
    page.bridge.emit("engine-org-select", { orgs: [{ id: "o1", name: "Acme" }, { id: "o2", name: "Beta", locale: "en" }] });
    await vi.advanceTimersByTimeAsync(0);
    const items = [...document.querySelectorAll<HTMLElement>(".ws-combo-item")];
    expect(items.map((i) => [i.textContent, i.classList.contains("active")])).toEqual([
      ["Acme", true],
      ["Beta", false],
    ]);
    expect(page.$("#ws-combo")?.classList.contains("open")).toBe(true);
  });
});

describe("notices from engine events", () => {
  const notices = (): string[][] =>
    [...document.querySelectorAll(".notice")].map((n) => [
      n.id,
      n.className,
      n.querySelector(".notice-body")?.textContent ?? "",
      n.querySelector(".notice-mono")?.textContent ?? "(none)",
    ]);

  it.each([
    ["engine-root-changed", { ok: true }, []],
    ["engine-root-changed", {}, []],
    [
      "engine-root-changed",
      { ok: false },
      [["notice-root-changed", "notice notice-error", "이전 폴더를 그대로 사용합니다. 사유: 알 수 없는 오류", "(none)"]],
    ],
    [
      "engine-root-changed",
      { ok: false, error: "disk full" },
      [["notice-root-changed", "notice notice-error", "이전 폴더를 그대로 사용합니다. 사유: disk full", "(none)"]],
    ],
    [
      "engine-connector-activated",
      {},
      [["notice-connector-", "notice notice-warn", "'?' 접속정보가 이 PC에 등록되었습니다. 직접 요청한 적이 없다면 관리자에게 알려 주세요.", "(none)"]],
    ],
    [
      "engine-connector-activated",
      { connectionRef: "pg:main" },
      [["notice-connector-pgmain", "notice notice-warn", "'pg:main' 접속정보가 이 PC에 등록되었습니다. 직접 요청한 적이 없다면 관리자에게 알려 주세요.", "pg:main"]],
    ],
    ["engine-mirror-complete", { tables: 3 }, []],
    [
      "engine-mirror-complete",
      { connectionRef: "db1", rows: null },
      [
        [
          "notice-mirror-done-db1",
          "notice notice-info",
          "db1 의 표 0개 · 0행 초기 복사와 행수 대사가 끝났습니다. 수정·삭제·추가는 변경시각 또는 PK 범위 재대사로 계속 반영됩니다.",
          "(none)",
        ],
      ],
    ],
    ["engine-safety-number", { safetyNumber: "" }, []],
    [
      "engine-safety-number",
      { safetyNumber: "1234 5678" },
      [["notice-safety-number", "notice notice-warn", "웹 화면에 표시된 번호와 아래 번호가 같은지 눈으로 확인하세요. 다르면 활성화를 중단하세요.", "1234 5678"]],
    ],
  ] as const)("%s %j", async (event, payload, expected) => {
    page = await openPage();
    page.bridge.emit(event, payload);
    expect(notices()).toEqual(expected);
  });

  it("uses the label for the body and the reference for the key", async () => {
    page = await openPage();
    page.bridge.emit("engine-connector-activated", { label: "Sales DB", connectionRef: "c-9" });
    page.bridge.emit("engine-connector-activated", { label: "Other" });
    expect(notices().map((n) => [n[0], n[2]?.split(" ")[0]])).toEqual([
      ["notice-connector-c-9", "'Sales"],
      ["notice-connector-Other", "'Other'"],
    ]);
  });
});

describe("timers", () => {
  it("checks the update label every five minutes and on focus only on the status screen, and updates silently every ten", async () => {
    page = await openPage();
    const checks = (): number => page.bridge.callsOf("check_update").length;
    await vi.advanceTimersByTimeAsync(300_000);
    window.dispatchEvent(new Event("focus"));
    expect(checks()).toBe(1);

    await page.status(SIGNED_IN);
    expect(checks()).toBe(2);
    await page.bridge.answer("check_update", null);
    window.dispatchEvent(new Event("focus"));
    expect(checks()).toBe(3);
    await page.bridge.answer("check_update", null);

    // 600,000 ms after boot: the label tick, then the silent update.
    await vi.advanceTimersByTimeAsync(300_000);
    expect(checks()).toBe(5);
    await page.bridge.answer("check_update", null);
    await page.bridge.answer("check_update", null);

    await page.status({ loggedIn: false });
    await vi.advanceTimersByTimeAsync(300_000);
    expect(checks()).toBe(5);
    // The silent update runs on the login screen too, and installs what it finds.
    await vi.advanceTimersByTimeAsync(300_000);
    expect(checks()).toBe(6);
    await page.bridge.answer("check_update", "2.0.0");
    expect(page.bridge.commands().at(-1)).toBe("install_update");
  });
});
