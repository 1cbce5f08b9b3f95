// Drives the built page in Chromium at the launcher's window size, with a fake
// native shell, and keeps a screenshot of every screen in both test languages.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type RecordedCall } from "./fakeShell";
import { serveDir, type StaticServer } from "./staticServer";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "..", "..", "..");
const artifacts = join(repo, "test-artifacts", "ui");
const WIDTH = 420;
const HEIGHT = 640;

let server: StaticServer;
let context: BrowserContext;
let profile: string;
let page: Page;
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
      list_orgs: null,
      select_org: null,
      start_engine: null,
      email_login_request: null,
      open_folder: null,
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

beforeEach(async () => {
  problems = [];
  page = await context.newPage();
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  page.on("requestfailed", (req) => problems.push(`request failed: ${req.url()}`));
  await page.goto(server.url);
  await page.waitForSelector("#apple");
  await page.evaluate(() => document.fonts.ready);
});

afterEach(async () => {
  await page.close();
  expect(problems).toEqual([]);
});

type Locale = "ko" | "en";
const LOCALES: Locale[] = ["ko", "en"];

async function emit(event: string, payload: Record<string, unknown>): Promise<void> {
  await page.evaluate(([e, p]) => (window as any).__fakeShell.emit(e, p), [event, payload] as const);
}

async function calls(): Promise<RecordedCall[]> {
  return page.evaluate(() => (window as any).__fakeShell.calls);
}

async function shot(name: string): Promise<void> {
  // Let the pop-in animations finish so the picture shows the settled look.
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

// The page never scrolls: everything fits the fixed window.
async function expectNoOverflow(): Promise<void> {
  const size = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.scrollHeight]);
  expect(size).toEqual([WIDTH, HEIGHT]);
}

async function box(selector: string) {
  const b = await page.locator(selector).first().boundingBox();
  if (!b) throw new Error(`${selector} is not visible`);
  return b;
}

async function isCutWithEllipsis(selector: string): Promise<boolean> {
  return page.$eval(selector, (el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === "ellipsis");
}

// The login views take the engine's language at their next render.
async function switchLanguage(locale: Locale): Promise<void> {
  if (locale === "ko") return;
  await emit("engine-status", { evt: "status", loggedIn: false, orgLocale: locale });
  await page.click("#email");
  await page.click("#em-back");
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

describe.each(LOCALES)("in %s", (locale) => {
  it("shows the login screen", async () => {
    await switchLanguage(locale);
    expect(await page.textContent("#email")).toBe(locale === "ko" ? "이메일로 계속하기" : "Continue with email");
    expect(await page.$eval(".brand img", (img) => (img as HTMLImageElement).naturalWidth)).toBeGreaterThan(0);
    for (const id of ["#apple", "#google", "#email"]) {
      const b = await box(id);
      expect(b.height).toBe(52);
      expect(b.x).toBeGreaterThanOrEqual(24);
      expect(b.x + b.width).toBeLessThanOrEqual(WIDTH - 24);
    }
    await expectNoOverflow();
    await shot(`login-${locale}`);
  });

  it("shows the email view with a requested code", async () => {
    await switchLanguage(locale);
    await page.click("#email");
    await page.fill("#em-input", "jiwoo.kim@acme-logistics.co.kr");
    await page.click("#em-send");
    await page.waitForSelector("#em-code-row:not([hidden])");
    expect(await page.textContent("#msg")).toBe(
      locale === "ko" ? "인증번호를 보냈어요. 메일함을 확인하세요." : "Code sent. Check your inbox.",
    );
    await expectNoOverflow();
    await shot(`email-${locale}`);
  });

  it("shows the status screen with the picker open over a long workspace name", async () => {
    await switchLanguage(locale);
    await emit("engine-status", { ...SIGNED_IN, orgLocale: locale });
    await page.waitForSelector(".launcher");
    await page.waitForFunction(() => document.querySelector<HTMLButtonElement>("#update")?.disabled === false);
    expect(await isCutWithEllipsis("#ws-combo-name")).toBe(true);
    expect((await box("#ws-combo-name")).width).toBeLessThanOrEqual(250);
    expect(await isCutWithEllipsis("#ws-path")).toBe(true);
    expect(await page.getAttribute("#ws-path", "title")).toBe(SIGNED_IN.root);
    expect(await page.textContent("#update")).toBe(locale === "ko" ? "최신 버전" : "Up to date");
    await expectNoOverflow();
    await shot(`status-${locale}`);

    await page.click("#wsbtn");
    const orgs = [
      { id: "org-long", name: SIGNED_IN.orgName, locale },
      ...Array.from({ length: 12 }, (_, i) => ({ id: `org-${i}`, name: `Workspace ${i + 1}`, locale: "" })),
    ];
    await emit("engine-org-select", { evt: "orgSelect", orgs });
    await page.waitForSelector(".ws-combo-item.active");
    const menu = await box("#ws-combo-menu");
    const button = await box("#wsbtn");
    expect(menu.height).toBeLessThanOrEqual(240);
    expect(menu.x).toBeGreaterThanOrEqual(0);
    expect(menu.x + menu.width).toBeLessThanOrEqual(WIDTH);
    expect(menu.y).toBeGreaterThanOrEqual(0);
    expect(Math.round(button.y - (menu.y + menu.height))).toBe(8);
    expect(await page.$eval("#ws-combo-menu", (el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await isCutWithEllipsis(".ws-combo-item.active")).toBe(true);
    await expectNoOverflow();
    await shot(`status-picker-${locale}`);

    // A click elsewhere closes the picker.
    await page.mouse.click(20, 20);
    await page.waitForSelector("#ws-combo-menu[hidden]", { state: "attached" });
    const titles = (await calls()).filter((c) => c.cmd === "window|set_title").map((c) => c.args["title"]);
    expect(titles.at(-1)).toBe(locale === "ko" ? "VARNEL 런처" : "VARNEL Launcher");
  });

  it("shows the reject dialog with notices above it that can still be closed", async () => {
    await switchLanguage(locale);
    await emit("engine-status", { ...SIGNED_IN, orgLocale: locale, rejected: true });
    await emit("engine-safety-number", { evt: "safetyNumber", safetyNumber: "48213 90577 12840 66391" });
    await emit("engine-connector-activated", { evt: "connectorActivated", label: "Sales DB", connectionRef: "pg-sales-01" });
    await page.waitForSelector("#reject-modal .modal-card");
    expect(await page.textContent("#reject-reason")).toBe(
      locale === "ko"
        ? "다른 PC에서 VARNEL 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요."
        : "The VARNEL launcher is running on another PC. Close it there, then try again.",
    );
    await expectNoOverflow();
    await shot(`reject-notices-${locale}`);

    const close = await box("#notice-connector-pg-sales-01 .notice-close");
    const onTop = await page.evaluate(
      ([x, y]) => document.elementFromPoint(x, y)?.closest(".notice")?.id ?? null,
      [close.x + close.width / 2, close.y + close.height / 2] as const,
    );
    expect(onTop).toBe("notice-connector-pg-sales-01");
    await page.mouse.click(close.x + close.width / 2, close.y + close.height / 2);
    await page.waitForSelector("#notice-connector-pg-sales-01", { state: "detached" });
    expect(await page.$("#reject-modal")).not.toBeNull();
  });
});
