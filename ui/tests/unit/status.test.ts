import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

let page: Page;
const SIGNED_IN = { loggedIn: true, email: "kim@acme.kr", root: "/Users/kim/VARNEL", orgId: "o2", orgName: "Acme" };
const ORGS = [
  { id: "o1", name: "Alpha", locale: "ko" },
  { id: "o2", name: "Acme", locale: "" },
  { id: "o3", name: "Gamma" },
];

beforeEach(async () => {
  vi.useFakeTimers();
  page = await openPage();
  await page.status(SIGNED_IN);
  await page.bridge.answer("check_update", null);
});

afterEach(() => {
  page.stop();
  vi.useRealTimers();
});

const menuOpen = (): boolean => page.$("#ws-combo-menu")?.hidden === false;

describe("status screen", () => {
  it("shows the account, path, workspace and version from the latest status", () => {
    expect(page.text("#account")).toBe("kim@acme.kr");
    expect(page.text("#ws-path")).toBe("/Users/kim/VARNEL");
    expect(page.$("#ws-path")?.title).toBe("/Users/kim/VARNEL");
    expect(page.text("#ws-combo-name")).toBe("Acme");
    expect(page.$("#wsbtn")?.title).toBe("연결할 워크스페이스를 선택하세요");
    expect(page.text("#ver")).toBe("v1.3.7");
  });

  it("falls back to the name, a dash and the placeholder", async () => {
    await page.status({ loggedIn: true, name: "Kim" });
    expect(page.text("#account")).toBe("Kim");
    expect(page.text("#ws-path")).toBe("—");
    expect(page.$("#ws-path")?.title).toBe("");
    expect(page.text("#ws-combo-name")).toBe("워크스페이스");
    await page.status({ loggedIn: true });
    expect(page.text("#account")).toBe("-");
  });

  it("opens the root folder, and does nothing without one", async () => {
    await page.click("#dbloc");
    expect(page.bridge.callsOf("open_folder").map((c) => c.args)).toEqual([{ path: "/Users/kim/VARNEL" }]);
    await page.bridge.fail("open_folder", "no such folder");
    await page.status({ loggedIn: true, root: "" });
    await page.click("#dbloc");
    expect(page.bridge.callsOf("open_folder")).toHaveLength(1);
  });

  it("signs out once the engine has answered, whatever it answered, and leaves notices in place", async () => {
    page.bridge.emit("engine-safety-number", { safetyNumber: "42" });
    await page.click("#logout");
    expect(page.view()).toBe("status");
    await page.bridge.fail("engine_logout", "엔진이 실행 중이 아닙니다.");
    expect(page.view()).toBe("main");
    expect(page.text("#msg")).toBe("");
    expect(page.state.lastStatus).toBeNull();
    expect(page.$("#notice-safety-number")).not.toBeNull();
  });
});

describe("workspace picker", () => {
  it("opens with a loading line and a list request, and the button closes it again", async () => {
    await page.click("#wsbtn");
    expect(menuOpen()).toBe(true);
    expect(page.text("#ws-combo-menu")).toBe("불러오는 중…");
    expect(page.$("#ws-combo")?.classList.contains("open")).toBe(true);
    expect(page.$("#wsbtn")?.getAttribute("aria-expanded")).toBe("true");
    expect(page.bridge.callsOf("list_orgs")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(0);
    await page.click("#wsbtn");
    expect(menuOpen()).toBe(false);
    expect(page.$("#ws-combo")?.classList.contains("open")).toBe(false);
    expect(page.$("#wsbtn")?.getAttribute("aria-expanded")).toBe("false");
  });

  it("closes on a click outside, not on a click on its own message line", async () => {
    await page.click("#wsbtn");
    // Before the zero delay has run the outside-click hook is not there yet.
    await page.click("#account");
    expect(menuOpen()).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    await page.click(".ws-combo-loading");
    expect(menuOpen()).toBe(true);
    await page.click("#account");
    expect(menuOpen()).toBe(false);
  });

  it("shows a failed list request in the open menu", async () => {
    await page.click("#wsbtn");
    await page.bridge.fail("list_orgs", "엔진이 실행 중이 아닙니다.");
    expect(page.text("#ws-combo-menu")).toBe("목록을 불러오지 못했어요");
  });

  it("lists the workspaces, marks the current one and switches on a choice", async () => {
    await page.click("#wsbtn");
    await vi.advanceTimersByTimeAsync(0);
    page.bridge.emit("engine-org-select", { orgs: ORGS });
    const items = [...document.querySelectorAll<HTMLButtonElement>(".ws-combo-item")];
    expect(items.map((i) => [i.textContent, i.className, i.getAttribute("role")])).toEqual([
      ["Alpha", "ws-combo-item", "option"],
      ["Acme", "ws-combo-item active", "option"],
      ["Gamma", "ws-combo-item", "option"],
    ]);
    await page.click(".ws-combo-item[data-org-id=o3]");
    expect(menuOpen()).toBe(false);
    expect(page.text("#ws-combo-name")).toBe("Gamma");
    expect(page.bridge.callsOf("select_org").map((c) => c.args)).toEqual([{ orgId: "o3", orgName: "Gamma", orgLocale: null }]);
    await page.bridge.fail("select_org", "엔진이 실행 중이 아닙니다.");
    expect(page.text("#ws-combo-name")).toBe("Gamma");

    page.bridge.emit("engine-org-select", { orgs: ORGS });
    await page.click(".ws-combo-item[data-org-id=o1]");
    expect(page.bridge.callsOf("select_org")[1]?.args).toEqual({ orgId: "o1", orgName: "Alpha", orgLocale: "ko" });
  });

  it("keeps odd names intact through the markup", async () => {
    const name = `"Q&A" <team> 'x'`;
    page.bridge.emit("engine-org-select", { orgs: [{ id: 'a"b', name, locale: "en" }] });
    await page.click(".ws-combo-item");
    expect(page.bridge.callsOf("select_org")[0]?.args).toEqual({ orgId: 'a"b', orgName: name, orgLocale: "en" });
  });

  it("marks nothing active without a current workspace, and shows an empty list as a line", async () => {
    await page.status({ loggedIn: true });
    page.bridge.emit("engine-org-select", { orgs: ORGS });
    expect(document.querySelectorAll(".ws-combo-item.active")).toHaveLength(0);
    page.bridge.emit("engine-org-select", {});
    expect(page.text("#ws-combo-menu")).toBe("워크스페이스가 없어요");
    expect(menuOpen()).toBe(true);
  });
});

describe("workspace picker from the keyboard", () => {
  const key = async (sel: string, k: string): Promise<void> => {
    page.$(sel)?.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true }));
    await vi.advanceTimersByTimeAsync(0);
  };
  const focused = (): string => document.activeElement?.textContent ?? document.activeElement?.id ?? "";

  it("opens with an arrow key, walks the list, chooses with Enter and closes with Escape", async () => {
    page.$("#wsbtn")?.focus();
    await key("#wsbtn", "ArrowDown");
    expect(menuOpen()).toBe(true);
    expect(page.bridge.callsOf("list_orgs")).toHaveLength(1);
    page.bridge.emit("engine-org-select", { orgs: ORGS });
    // The list takes the focus at the current workspace, which is marked selected.
    expect(focused()).toBe("Acme");
    const selected = [...document.querySelectorAll(".ws-combo-item")].map((i) => i.getAttribute("aria-selected"));
    expect(selected).toEqual(["false", "true", "false"]);

    await key(".ws-combo-item:focus", "ArrowDown");
    expect(focused()).toBe("Gamma");
    await key(".ws-combo-item:focus", "ArrowDown");
    expect(focused()).toBe("Alpha");
    await key(".ws-combo-item:focus", "ArrowUp");
    expect(focused()).toBe("Gamma");
    await key(".ws-combo-item:focus", "Home");
    expect(focused()).toBe("Alpha");
    await key(".ws-combo-item:focus", "Escape");
    expect(menuOpen()).toBe(false);
    expect(document.activeElement?.id).toBe("wsbtn");

    // Enter on the button is a click without pointer detail: the list arrives focused.
    page.$("#wsbtn")?.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 0 }));
    await vi.advanceTimersByTimeAsync(0);
    page.bridge.emit("engine-org-select", { orgs: ORGS });
    await key(".ws-combo-item:focus", "End");
    (document.activeElement as HTMLElement).click();
    await vi.advanceTimersByTimeAsync(0);
    expect(page.bridge.callsOf("select_org")[0]?.args).toEqual({ orgId: "o3", orgName: "Gamma", orgLocale: null });
    expect(menuOpen()).toBe(false);
    expect(document.activeElement?.id).toBe("wsbtn");
  });

  it("leaves the focus where it is when the list arrives for a pointer click", async () => {
    page.$("#wsbtn")?.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1 }));
    await vi.advanceTimersByTimeAsync(0);
    page.bridge.emit("engine-org-select", { orgs: ORGS });
    expect(menuOpen()).toBe(true);
    expect(document.activeElement?.classList.contains("ws-combo-item")).toBe(false);
  });
});

describe("reject dialog", () => {
  it("takes the focus, keeps Tab inside and makes the page behind inert until it goes", async () => {
    page.bridge.emit("engine-safety-number", { safetyNumber: "1" });
    page.$("#logout")?.focus();
    await page.status({ ...SIGNED_IN, rejected: true });
    expect(document.activeElement?.id).toBe("reject-retry");
    expect(page.$("#app")?.hasAttribute("inert")).toBe(true);
    expect(page.$("#notice-stack")?.hasAttribute("inert")).toBe(true);

    const tab = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    document.activeElement?.dispatchEvent(tab);
    expect(tab.defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe("reject-retry");

    // While retrying the button is disabled; the card holds the focus meanwhile.
    await page.click("#reject-retry");
    expect(document.activeElement?.classList.contains("modal-card")).toBe(true);
    document.activeElement?.dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true }));
    expect(document.activeElement?.classList.contains("modal-card")).toBe(true);

    await page.status(SIGNED_IN);
    expect(page.$("#app")?.hasAttribute("inert")).toBe(false);
    expect(page.$("#notice-stack")?.hasAttribute("inert")).toBe(false);
  });

  it("makes a notice stack created while it shows inert too", async () => {
    await page.status({ ...SIGNED_IN, rejected: true });
    page.bridge.emit("engine-safety-number", { safetyNumber: "1" });
    expect(page.$("#notice-stack")?.hasAttribute("inert")).toBe(true);
  });

  it("retries, and becomes ready 1,500 ms after the engine has answered", async () => {
    await page.status({ ...SIGNED_IN, rejected: true });
    const retry = (): HTMLButtonElement | null => page.$<HTMLButtonElement>("#reject-retry");
    await page.click("#reject-retry");
    expect(page.bridge.callsOf("engine_retry")).toHaveLength(1);
    expect(retry()?.disabled).toBe(true);
    expect(retry()?.textContent).toBe("재연결 중…");

    await vi.advanceTimersByTimeAsync(5_000);
    expect(retry()?.disabled).toBe(true);

    // A new reason leaves the retry under way alone.
    await page.status({ ...SIGNED_IN, rejected: true, rejectReason: "still busy" });
    expect(page.text("#reject-reason")).toBe("still busy");
    expect(retry()?.disabled).toBe(true);

    await page.bridge.fail("engine_retry", "엔진이 실행 중이 아닙니다.");
    await vi.advanceTimersByTimeAsync(1_499);
    expect(retry()?.disabled).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(retry()?.disabled).toBe(false);
    expect(retry()?.textContent).toBe("다시 시도");
  });
});

describe("notices", () => {
  const ids = (): string[] => [...document.querySelectorAll("#notice-stack .notice")].map((n) => n.id);

  it("replaces a notice with the same cleaned key and puts it last", async () => {
    page.bridge.emit("engine-connector-activated", { connectionRef: "a.b", label: "first" });
    page.bridge.emit("engine-safety-number", { safetyNumber: "1" });
    page.bridge.emit("engine-connector-activated", { connectionRef: "ab", label: "second" });
    expect(ids()).toEqual(["notice-safety-number", "notice-connector-ab"]);
    expect(page.text("#notice-connector-ab .notice-body")).toContain("'second'");
    expect(page.$("#notice-connector-ab")?.getAttribute("role")).toBe("alert");
  });

  it("stays across screens until closed", async () => {
    page.bridge.emit("engine-mirror-complete", { connectionRef: "db", tables: 2, rows: 10 });
    await page.status({ loggedIn: false });
    expect(page.$("#notice-mirror-done-db")?.getAttribute("role")).toBe("status");
    await page.click("#notice-mirror-done-db .notice-close");
    expect(ids()).toEqual([]);
  });
});
