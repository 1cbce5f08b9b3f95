// Drives the built page in Chromium at the launcher's window size, with a fake
// native shell: every screen in all nine languages must fit the window with
// nothing cut and pass axe-core's accessibility rules, and journeys run
// without the mouse. A screenshot of every screen lands in test-artifacts/ui/.
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { catalogue } from "../../src/i18n/catalogue";
import { LOCALES, type Locale } from "../../src/i18n/locale";
import { installFakeShell, PAGE_ANSWERS, type RecordedCall } from "./fakeShell";
import { serveDir, type StaticServer } from "./staticServer";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..", "..");
const artifacts = join(repo, "test-artifacts", "ui");
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const WIDTH = 420;
const HEIGHT = 640;

// The system language each locale is reached from on the first screen.
const SYSTEM_TAG: Readonly<Record<Locale, string>> = {
  ko: "ko-KR",
  en: "en-US",
  ja: "ja-JP",
  "zh-tw": "zh-TW",
  "zh-cn": "zh-CN",
  vi: "vi-VN",
  th: "th-TH",
  id: "id-ID",
  ms: "ms-MY",
};

let server: StaticServer;
let context: BrowserContext;
let profile: string;
let page: Page | undefined;
let problems: string[];

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true });
  server = await serveDir(join(repo, "dist"));
  profile = mkdtempSync(join(tmpdir(), "varnel-ui-chromium-"));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: WIDTH, height: HEIGHT },
  });
  await context.addInitScript(installFakeShell, {
    answers: {
      app_version: "1.3.7",
      check_update: null,
      "window|set_title": null,
      set_tray_language: null,
      connection_metered: false,
      update_status: { notice: null, previous: null, takenBack: [] },
      cancel_browser_signin: true,
      cancel_update: null,
      list_orgs: null,
      select_org: null,
      start_engine: null,
      email_login_request: null,
      open_folder: null,
      engine_logout: null,
    },
  });
  // Nothing but the page's own server may be reached.
  await context.route("**/*", (route) =>
    route.request().url().startsWith(server.url) ? route.continue() : route.abort(),
  );
});

afterAll(async () => {
  await context?.close();
  await server?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

afterEach(async () => {
  await page?.close();
  page = undefined;
  expect(problems).toEqual([]);
});

// Opens the page on a system that prefers the given locale's language; the
// shell answers some commands differently for this page when told.
async function open(locale: Locale, answers: Record<string, unknown> = {}): Promise<Page> {
  problems = [];
  const p = await context.newPage();
  page = p;
  p.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  p.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  p.on("requestfailed", (req) => problems.push(`request failed: ${req.url()}`));
  await p.addInitScript((tag: string) => {
    Object.defineProperty(navigator, "languages", { get: () => [tag] });
    Object.defineProperty(navigator, "language", { get: () => tag });
  }, SYSTEM_TAG[locale]);
  await p.addInitScript(([name, own]) => Object.assign(window, { [name]: own }), [PAGE_ANSWERS, answers] as const);
  await p.goto(server.url);
  await p.waitForSelector("#apple");
  await p.evaluate(() => document.fonts.ready);
  return p;
}

function current(): Page {
  if (!page) throw new Error("no page open");
  return page;
}

async function emit(event: string, payload: Record<string, unknown>): Promise<void> {
  await current().evaluate(([e, p]) => (window as any).__fakeShell.emit(e, p), [event, payload] as const);
}

async function shell(method: "answer" | "fail" | "set", cmd: string, arg: unknown): Promise<void> {
  await current().evaluate(([m, c, a]) => (window as any).__fakeShell[m](c, a), [method, cmd, arg] as const);
}

async function calls(): Promise<RecordedCall[]> {
  return current().evaluate(() => (window as any).__fakeShell.calls);
}

async function settle(): Promise<void> {
  // Let the pop-in animations finish so checks and pictures see the settled look.
  await current().waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
}

async function shot(name: string): Promise<void> {
  await settle();
  await current().screenshot({ path: join(artifacts, `${name}.png`) });
}

// Every shown element stays inside the window (inside its scrolling box, for
// the notice stack's and the picker's content), and no text is cut or spills
// out of its box, except the lines meant to end in an ellipsis.
async function misfits(): Promise<string[]> {
  await settle();
  return current().evaluate(
    ([W, H]) => {
      const found: string[] = [];
      const ellipsisAllowed = "#ws-path, .ws-combo-name, .ws-combo-item";
      const label = (el: Element): string =>
        el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join(".")}`;
      for (const el of document.querySelectorAll<HTMLElement>("body *")) {
        // Texts kept for assistive technology only are clipped on purpose.
        if (el.closest("svg") || el.closest("[hidden]") || el.matches(".visually-hidden")) continue;
        const style = getComputedStyle(el);
        if (style.display === "none" || style.visibility === "hidden") continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const scroller = el.parentElement?.closest("#notice-stack, .ws-combo-menu");
        if (!scroller && (r.left < -0.5 || r.top < -0.5 || r.right > W + 0.5 || r.bottom > H + 0.5)) {
          found.push(`${label(el)} leaves the window: ${Math.round(r.left)},${Math.round(r.top)} – ${Math.round(r.right)},${Math.round(r.bottom)}`);
        }
        const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && (n.textContent ?? "").trim() !== "");
        const textual = ownText || (el.tagName === "BUTTON" && (el.textContent ?? "").trim() !== "");
        if (!textual || style.display === "inline" || el.matches(ellipsisAllowed)) continue;
        if (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) {
          found.push(`${label(el)} is cut (${el.scrollWidth}x${el.scrollHeight} in ${el.clientWidth}x${el.clientHeight}): ${el.textContent}`);
        }
      }
      return found;
    },
    [WIDTH, HEIGHT] as const,
  );
}

const SIGNED_IN = {
  evt: "status",
  loggedIn: true,
  email: "jiwoo.kim@acme-logistics.co.kr",
  name: "Jiwoo Kim",
  root: "/Users/jiwoo/Library/Application Support/VARNEL/workspaces/acme-logistics-asia-pacific/root",
  orgId: "org-long",
  orgName: "Acme Logistics Asia-Pacific Regional Operations & Finance (Seoul HQ)",
};

// The core keeps the release the last self-update replaced.
const KEPT = { update_status: { notice: null, previous: "1.3.6", takenBack: [] } };

const withVersion = (text: string): string => text.replace("{version}", "1.3.6");

const TRANSPORT_FAILURE =
  "no connection to the server: Could not connect to accounts.varnel.app: Network is unreachable";

type Screen = (locale: Locale) => Promise<void>;

// Screens opened with answers of their own.
const OPENED_WITH: Readonly<Record<string, Record<string, unknown>>> = { "go-back": KEPT };

const SCREENS: Record<string, Screen> = {
  // A browser sign-in waiting (with its way back) and a failed one with its details open;
  // once nothing waits, the way back is gone.
  async login(locale) {
    const p = current();
    expect(await p.getAttribute("html", "lang")).toBe(locale.replace(/-(\w+)$/, (_, r: string) => `-${r.toUpperCase()}`));
    expect(await p.textContent("#email")).toBe(catalogue.continueEmail[locale]);
    await p.click("#apple");
    await p.click("#google");
    expect(await p.isVisible("#signin-cancel")).toBe(true);
    await shell("fail", "google_login", TRANSPORT_FAILURE);
    await p.click("#msg-more");
    await p.waitForSelector("#msg-detail:not([hidden])");
    expect(await p.textContent("#msg")).toBe(`${catalogue.googleLoginFailed[locale]}: ${catalogue.errUnreachable[locale]}`);
    expect(await p.isVisible("#signin-cancel")).toBe(false);
    // Korean breaks between words only; the other scripts keep their own rules.
    const wordBreak = await p.$eval("#msg", (el) => getComputedStyle(el).wordBreak);
    expect(wordBreak).toBe(locale === "ko" ? "keep-all" : "normal");
  },

  async "email-code"(locale) {
    const p = current();
    await p.click("#email");
    await p.fill("#em-input", "jiwoo.kim@acme-logistics.co.kr");
    await p.click("#em-send");
    await p.waitForSelector("#em-code-row:not([hidden])");
    expect(await p.textContent("#msg")).toBe(catalogue.codeSent[locale]);
    // A confirmation is not drawn in the failure colour.
    expect(await p.$eval("#msg", (el) => getComputedStyle(el).color)).toBe("rgb(255, 255, 255)");
  },

  async "email-password"(locale) {
    const p = current();
    await shell("set", "password_login", { error: "invalid_password" });
    await p.click("#email");
    await p.click("#pw-toggle");
    await p.fill("#em-input", "jiwoo.kim@acme-logistics.co.kr");
    await p.fill("#pw-input", "secret");
    await p.click("#pw-go");
    await p.waitForFunction((text) => document.querySelector("#msg")?.textContent === text, catalogue.errPwBadTryWeb[locale]);
    // The hint names the link shown right there.
    expect(await p.textContent("#pw-toggle")).toBe(catalogue.useCodeInstead[locale]);
  },

  // The longest label the update button has, beside a long path and workspace name.
  async status(locale) {
    const p = current();
    await shell("set", "check_update", { error: "no answer within the time limit: no whole answer within 10000 ms" });
    await emit("engine-status", SIGNED_IN);
    await p.waitForFunction(() => document.querySelector<HTMLButtonElement>("#update")?.getAttribute("aria-disabled") === "false");
    expect(await p.textContent("#update")).toBe(catalogue.updateCheckFailed[locale]);
    expect(await p.getAttribute("#update", "title")).toBe(catalogue.updateCheckFailed[locale]);
    expect(await p.getAttribute("#ws-path", "title")).toBe(SIGNED_IN.root);
    // Nothing kept, no way back.
    expect(await p.isVisible("#goback-btn")).toBe(false);
  },

  async "status-picker"() {
    const p = current();
    await emit("engine-status", SIGNED_IN);
    await p.click("#wsbtn");
    const orgs = [
      { id: "org-long", name: SIGNED_IN.orgName, locale: "" },
      ...Array.from({ length: 12 }, (_, i) => ({ id: `org-${i}`, name: `Workspace ${i + 1}`, locale: "" })),
    ];
    await emit("engine-org-select", { evt: "orgSelect", orgs });
    await p.waitForSelector(".ws-combo-item.active[aria-selected=true]");
    const menu = await p.locator("#ws-combo-menu").boundingBox();
    expect(menu?.height).toBeLessThanOrEqual(240);
  },

  // An installation with progress, then its failure kept in a notice.
  async update(locale) {
    const p = current();
    await shell("set", "check_update", { value: "1.4.0" });
    await shell("set", "install_update", {});
    await emit("engine-status", SIGNED_IN);
    await p.waitForFunction(() => document.querySelector<HTMLButtonElement>("#update")?.getAttribute("aria-disabled") === "false");
    await p.click("#update");
    await p.waitForFunction(() => (window as any).__fakeShell.pending("install_update") === 1);
    await emit("update-progress", { received: 4_200_000, total: 10_000_000 });
    expect(await p.textContent("#update")).toBe(catalogue.downloadingPercent[locale].replace("{percent}", "42"));
    await shot(`update-progress-${locale}`);
    await shell("fail", "install_update", "번들 교체 실패: Operation not permitted (엔진은 다시 띄웠습니다)");
    await p.waitForSelector("#notice-update-failed");
    expect(await p.textContent("#notice-update-failed .notice-body")).toBe(catalogue.errUpdateNotInstalled[locale]);
  },

  // The way back: its question in place, then a failure told in the page's
  // language; the core keeps nothing any more, so the control goes.
  async "go-back"(locale) {
    const p = current();
    await emit("engine-status", SIGNED_IN);
    await p.waitForSelector("#goback-btn");
    expect(await p.textContent("#goback-btn")).toBe(withVersion(catalogue.goBackVersion[locale]));
    await p.click("#goback-btn");
    expect(await p.textContent("#goback-question")).toBe(withVersion(catalogue.goBackConfirm[locale]));
    expect(await misfits()).toEqual([]);
    expect(await accessibilityFaults()).toEqual([]);
    await shot(`go-back-asking-${locale}`);
    await p.click("#goback-yes");
    expect((await calls()).filter((c) => c.cmd === "go_back_update").map((c) => c.args)).toEqual([{}]);
    expect(await p.textContent("#goback-btn")).toBe(withVersion(catalogue.goingBack[locale]));
    await shell("fail", "go_back_update", "되돌아갈 이전 버전이 없습니다.");
    await p.waitForSelector("#notice-go-back-failed");
    expect(await p.textContent("#notice-go-back-failed .notice-title")).toBe(withVersion(catalogue.goBackFailed[locale]));
    expect(await p.textContent("#notice-go-back-failed .notice-body")).toBe(catalogue.noPreviousVersion[locale]);
    expect(await p.isVisible("#goback")).toBe(false);
  },

  // The dialog stays on top of a pile of notices that scrolls inside the window.
  async reject() {
    const p = current();
    await emit("engine-status", { ...SIGNED_IN, rejected: true });
    await emit("engine-safety-number", { evt: "safetyNumber", safetyNumber: "48213 90577 12840 66391" });
    for (const ref of ["pg-sales-01", "mysql-erp-02", "mssql-hr-03"]) {
      await emit("engine-connector-activated", { evt: "connectorActivated", label: `Sales DB ${ref}`, connectionRef: ref });
      await emit("engine-mirror-complete", { evt: "mirrorComplete", connectionRef: ref, tables: 42, rows: 1_234_567 });
    }
    await emit("engine-root-changed", { evt: "rootChanged", ok: false, error: "EACCES: permission denied" });
    await p.waitForSelector("#reject-modal .modal-card");
    await settle();
    const stack = await p.$eval("#notice-stack", (el) => ({ scrolls: el.scrollHeight > el.clientHeight }));
    expect(stack.scrolls).toBe(true);
    for (const sel of ["#reject-reason", "#reject-retry"]) {
      const covered = await p.$eval(sel, (el) => {
        const r = el.getBoundingClientRect();
        const points = [
          [r.left + 2, r.top + 2],
          [r.right - 2, r.top + 2],
          [r.left + 2, r.bottom - 2],
          [r.right - 2, r.bottom - 2],
          [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
        ];
        return points.filter(([x, y]) => !document.elementFromPoint(x ?? 0, y ?? 0)?.closest(".modal-card")).length;
      });
      expect(covered, `${sel} is covered`).toBe(0);
    }
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("reject-retry");
  },
};

// The serious and critical findings of axe-core on the page as it is now, one
// line each ("rule: target").
async function accessibilityFaults(): Promise<string[]> {
  await settle();
  const p = current();
  if (!(await p.evaluate(() => "axe" in window))) await p.addScriptTag({ content: AXE_SOURCE });
  return p.evaluate(async () => {
    const axe = (window as any).axe;
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return result.violations
      .filter((v: { impact?: string }) => v.impact === "serious" || v.impact === "critical")
      .flatMap((v: { id: string; nodes: { target: string[] }[] }) => v.nodes.map((n) => `${v.id}: ${n.target.join(" ")}`));
  });
}

describe("the fit check", () => {
  it("notices text that is cut and an element that leaves the window", async () => {
    const p = await open("en");
    await p.addStyleTag({
      content: "#email { width: 90px; white-space: nowrap; overflow: hidden } .terms { position: fixed; top: 630px }",
    });
    const found = await misfits();
    expect(found.some((f) => f.startsWith("#email is cut"))).toBe(true);
    expect(found.some((f) => f.startsWith("p.terms leaves the window"))).toBe(true);
  });
});

describe.each(LOCALES)("in %s", (locale) => {
  it.each(Object.keys(SCREENS))("%s fits the window with nothing cut and no serious accessibility fault", async (screen) => {
    await open(locale, OPENED_WITH[screen]);
    await SCREENS[screen]?.(locale);
    expect(await misfits()).toEqual([]);
    expect(await accessibilityFaults()).toEqual([]);
    await shot(`${screen}-${locale}`);
  });
});

// WCAG AA asks 4.5:1 of small text; these sit on the blue in translucent white.
describe("contrast", () => {
  it("keeps the small texts on the blue readable", async () => {
    const p = await open("en");
    await p.click("#email");
    const login = await contrastOf([".login .link"]);
    await p.click("#em-back");
    const terms = await contrastOf([".terms"]);
    await emit("engine-status", SIGNED_IN);
    await p.waitForSelector(".launcher #ver:not(:empty)");
    const status = await contrastOf([".dbloc-path", ".ver", ".launcher .link", ".account"]);
    for (const [sel, ratio] of Object.entries({ ...login, ...terms, ...status })) {
      expect(ratio, sel).toBeGreaterThanOrEqual(4.5);
    }
  });

  async function contrastOf(selectors: string[]): Promise<Record<string, number>> {
    return current().evaluate((sels) => {
      const parse = (c: string): number[] => (c.match(/[\d.]+/g) ?? []).map(Number);
      const lum = ([r, g, b]: number[]): number => {
        const lin = (v: number): number => {
          const s = v / 255;
          return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * lin(r ?? 0) + 0.7152 * lin(g ?? 0) + 0.0722 * lin(b ?? 0);
      };
      const blue = [9, 21, 255];
      const out: Record<string, number> = {};
      for (const sel of sels) {
        const el = document.querySelector(sel);
        if (!el) throw new Error(`no ${sel}`);
        const [r = 0, g = 0, b = 0, a = 1] = parse(getComputedStyle(el).color);
        const fg = [r, g, b].map((v, i) => v * a + (blue[i] ?? 0) * (1 - a));
        const [hi, lo] = [lum(fg), lum(blue)].sort((x, y) => y - x);
        out[sel] = ((hi ?? 0) + 0.05) / ((lo ?? 0) + 0.05);
      }
      return out;
    }, selectors);
  }
});

describe("structure", () => {
  it("has one h1 and a main landmark on each screen, and the logo stays put between them", async () => {
    const p = await open("en");
    const logo = async (): Promise<{ top: number; width: number }> => {
      const box = await p.locator("h1 img").boundingBox();
      return { top: Math.round(box?.y ?? -1), width: Math.round(box?.width ?? -1) };
    };
    const heads = async (): Promise<number[]> => p.evaluate(() => [document.querySelectorAll("h1").length, document.querySelectorAll("main").length]);
    await settle();
    expect(await heads()).toEqual([1, 1]);
    const onLogin = await logo();
    await p.click("#email");
    await settle();
    expect(await logo()).toEqual(onLogin);
    await emit("engine-status", SIGNED_IN);
    await p.waitForSelector(".launcher");
    await settle();
    expect(await heads()).toEqual([1, 1]);
    expect(await logo()).toEqual(onLogin);
  });
});

describe("without the mouse", () => {
  it("updates from the keyboard, the focus staying on the button and the progress told", async () => {
    const p = await open("en");
    await shell("set", "check_update", { value: "1.4.0" });
    await shell("set", "install_update", {});
    await emit("engine-status", SIGNED_IN);
    await p.waitForFunction(() => document.querySelector("#update")?.getAttribute("aria-disabled") === "false");
    for (let i = 0; i < 12 && (await p.evaluate(() => document.activeElement?.id)) !== "update"; i++) {
      await p.keyboard.press("Tab");
    }
    await p.keyboard.press("Enter");
    await p.waitForFunction(() => (window as any).__fakeShell.pending("install_update") === 1);
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("update");
    await emit("update-progress", { received: 3_400_000, total: 10_000_000 });
    expect(await p.textContent("#update-live")).toBe("Downloading… 30%");
    // The text stays at 4.5:1 or more over the fill and over the rest.
    const ratios = await p.$eval("#update", (el) => {
      const style = getComputedStyle(el);
      const rgb = (c: string): number[] => (c.match(/\d+(\.\d+)?/g) ?? []).slice(0, 3).map(Number);
      const lum = (c: number[]): number =>
        c
          .map((v) => v / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((sum, v, i) => sum + v * ([0.2126, 0.7152, 0.0722][i] ?? 0), 0);
      const text = lum(rgb(style.color));
      const stops = style.backgroundImage.match(/rgba?\([^)]*\)/g) ?? [];
      return { opacity: style.opacity, ratios: stops.map((stop) => (lum(rgb(stop)) + 0.05) / (text + 0.05)) };
    });
    expect(ratios.opacity).toBe("1");
    expect(ratios.ratios).toHaveLength(2);
    for (const ratio of ratios.ratios) expect(ratio).toBeGreaterThanOrEqual(4.5);
    // Enter again while it runs changes nothing.
    await p.keyboard.press("Enter");
    expect((await calls()).filter((c) => c.cmd === "install_update")).toHaveLength(1);
    await shell("fail", "install_update", "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.");
    await p.waitForSelector("#notice-update-failed");
    expect(await p.textContent("#notice-update-failed .notice-body")).toBe(catalogue.errUpdateDamaged.en);
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("update");
  });

  it("goes back to the previous release only after confirming, the focus kept in the way back", async () => {
    const p = await open("en", KEPT);
    const focused = async (): Promise<string> => p.evaluate(() => document.activeElement?.id ?? "");
    await emit("engine-status", SIGNED_IN);
    await p.waitForSelector("#goback-btn");
    // Between the update button and the picker in the keyboard's order, with the focus shown.
    await p.focus("#update");
    await p.keyboard.press("Tab");
    expect(await focused()).toBe("goback-btn");
    expect(await p.$eval("#goback-btn", (el) => getComputedStyle(el).outlineStyle)).not.toBe("none");
    await p.keyboard.press("Tab");
    expect(await focused()).toBe("wsbtn");
    await p.keyboard.press("Shift+Tab");

    // The question takes the focus at Cancel; Escape leaves it.
    await p.keyboard.press("Enter");
    expect(await focused()).toBe("goback-no");
    await p.keyboard.press("Escape");
    expect(await focused()).toBe("goback-btn");
    expect(await p.isVisible("#goback-confirm")).toBe(false);

    await p.keyboard.press("Enter");
    await p.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("goback-yes");
    await p.keyboard.press("Enter");
    expect(await focused()).toBe("goback-btn");
    expect(await p.textContent("#goback-btn")).toBe("Going back to 1.3.6…");
    expect(await p.textContent("#goback-live")).toBe("Going back to 1.3.6…");
    await p.keyboard.press("Enter");
    expect((await calls()).filter((c) => c.cmd === "go_back_update")).toHaveLength(1);

    // The core could not exchange the bundles: said in the page's words with the core's text
    // beside it, and the way back is offered again.
    await shell("fail", "go_back_update", "이전 버전과 번들을 맞바꾸지 못했습니다: Permission denied");
    await p.waitForSelector("#notice-go-back-failed");
    expect(await p.textContent("#notice-go-back-failed .notice-body")).toBe(
      "VARNEL could not go back to the previous version. This version keeps running.",
    );
    expect(await p.textContent("#notice-go-back-failed .notice-mono")).toBe("이전 버전과 번들을 맞바꾸지 못했습니다: Permission denied");
    expect(await p.textContent("#goback-btn")).toBe("Go back to 1.3.6");
    expect(await focused()).toBe("goback-btn");
    expect(await accessibilityFaults()).toEqual([]);
    await shot("go-back-failed");
  });

  it("signs in with an emailed code and picks a workspace by keyboard alone", async () => {
    const p = await open("en");
    const focusShows = async (): Promise<void> => {
      const outline = await p.evaluate(() => {
        const el = document.activeElement;
        return el && el !== document.body ? getComputedStyle(el).outlineStyle : "nothing focused";
      });
      expect(outline).not.toBe("none");
      expect(outline).not.toBe("nothing focused");
    };
    const tabTo = async (id: string): Promise<void> => {
      for (let i = 0; i < 12; i++) {
        if ((await p.evaluate(() => document.activeElement?.id)) === id) return;
        await p.keyboard.press("Tab");
      }
      throw new Error(`Tab never reached #${id}`);
    };

    await tabTo("email");
    await focusShows();
    await p.keyboard.press("Enter");
    await p.waitForSelector("#em-input:focus");
    await focusShows();
    await p.keyboard.type("jiwoo.kim@acme-logistics.co.kr");
    await p.keyboard.press("Enter");
    await p.waitForSelector("#em-code:focus");
    // A pasted code with a space in front still fits.
    await p.keyboard.insertText(" 123456");
    expect(await p.inputValue("#em-code")).toBe("123456");
    for (let i = 0; i < 3; i++) await p.keyboard.press("Enter");
    expect((await calls()).filter((c) => c.cmd === "email_login_verify")).toHaveLength(1);
    await shell("answer", "email_login_verify", { jwt: "tok", email: "jiwoo.kim@acme-logistics.co.kr", name: "Jiwoo" });
    await p.waitForSelector(".launcher");
    await emit("engine-status", SIGNED_IN);

    await tabTo("wsbtn");
    await focusShows();
    await p.keyboard.press("ArrowDown");
    await p.waitForFunction(() => (window as any).__fakeShell.calls.some((c: RecordedCall) => c.cmd === "list_orgs"));
    await emit("engine-org-select", {
      evt: "orgSelect",
      orgs: [
        { id: "org-long", name: SIGNED_IN.orgName, locale: "" },
        { id: "org-ja", name: "東京オフィス", locale: "ja" },
        { id: "org-en", name: "London office", locale: "en" },
      ],
    });
    await p.waitForSelector(".ws-combo-item.active:focus");
    await focusShows();
    await p.keyboard.press("ArrowDown");
    await p.waitForSelector('.ws-combo-item[data-org-id="org-ja"]:focus');
    await p.keyboard.press("Escape");
    await p.waitForSelector("#ws-combo-menu[hidden]", { state: "attached" });
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("wsbtn");
    await p.keyboard.press("Enter");
    await emit("engine-org-select", {
      evt: "orgSelect",
      orgs: [
        { id: "org-long", name: SIGNED_IN.orgName, locale: "" },
        { id: "org-ja", name: "東京オフィス", locale: "ja" },
      ],
    });
    await p.waitForSelector(".ws-combo-item.active:focus");
    await p.keyboard.press("ArrowDown");
    await p.keyboard.press("Enter");
    const chosen = (await calls()).filter((c) => c.cmd === "select_org").map((c) => c.args);
    expect(chosen).toEqual([{ orgId: "org-ja", orgName: "東京オフィス", orgLocale: "ja" }]);
    expect(await p.evaluate(() => document.activeElement?.id)).toBe("wsbtn");
    await shot("keyboard-journey");
  });
});
