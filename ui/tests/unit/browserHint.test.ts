import { afterEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

let page: Page;

afterEach(() => {
  page.stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const ADDRESS = "http://127.0.0.1:9/o/oauth2/v2/auth?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F";

async function hint(payload: Record<string, unknown>): Promise<void> {
  page.bridge.emit("signin-browser-hint", payload);
  await Promise.resolve();
}

// Stands in for the web view's clipboard: granted (records what it got) or refused.
function clipboard(granted: boolean): string[] {
  const written: string[] = [];
  vi.stubGlobal("navigator", {
    ...navigator,
    clipboard: {
      writeText: (value: string) => {
        if (!granted) return Promise.reject(new Error("NotAllowedError"));
        written.push(value);
        return Promise.resolve();
      },
    },
  });
  return written;
}

describe("cancelling a browser sign-in", () => {
  it("asks the launcher to stop waiting, and starting the other provider lets go of the first", async () => {
    vi.useFakeTimers();
    page = await openPage();
    await page.click("#google");
    await page.click("#signin-cancel");
    expect(page.bridge.callsOf("cancel_browser_signin")).toHaveLength(1);
    // The launcher's answer to the cancelled call is the cancel's failure; nothing shows.
    await page.bridge.fail("google_login", "로그인을 취소했습니다.");
    expect(page.text("#msg")).toBe("");

    // One browser sign-in at a time: the launcher ends the waiting one by itself.
    await page.click("#apple");
    await page.click("#google");
    expect(page.$<HTMLButtonElement>("#apple")?.disabled).toBe(false);
    await page.bridge.fail("apple_login", "새 로그인을 시작해 이전 로그인을 끝냈습니다.");
    expect(page.text("#msg")).toBe("");
    expect(page.$<HTMLButtonElement>("#google")?.disabled).toBe(true);
    expect(page.bridge.callsOf("cancel_browser_signin")).toHaveLength(1);
  });
});

describe("when no browser opens", () => {
  it.each([
    [["ko-KR"], "no_request", "브라우저 창이 열리지 않았나요? 로그인 주소를 복사해 브라우저에 붙여 넣으세요.", "복사했습니다. 브라우저 주소창에 붙여 넣으세요."],
    [["en-US"], "open_failed", "The browser didn't open. Copy the sign-in address and paste it into your browser to continue.", "Copied. Paste it into your browser's address bar."],
    [["ja-JP"], "no_request", "ブラウザのウィンドウが開きませんか？ログイン用のアドレスをコピーしてブラウザに貼り付けてください。", "コピーしました。ブラウザのアドレスバーに貼り付けてください。"],
  ])("%j %s: explains and copies the address", async (languages, reason, said, copied) => {
    page = await openPage({ languages });
    const written = clipboard(true);
    await page.click("#google");
    expect(page.$("#browser-hint")?.hidden).toBe(true);
    await hint({ provider: "google", address: ADDRESS, reason });
    expect(page.$("#browser-hint")?.hidden).toBe(false);
    expect(page.text(".browser-hint-text")).toBe(said);
    await page.click("#browser-hint-copy");
    await vi.waitFor(() => expect(page.text(".browser-hint-note")).toBe(copied));
    expect(written).toEqual([ADDRESS]);
  });

  it("shows the address selected when the clipboard is refused", async () => {
    page = await openPage({ languages: ["en-US"] });
    clipboard(false);
    await page.click("#apple");
    await hint({ provider: "apple", address: ADDRESS, reason: "no_request" });
    await page.click("#browser-hint-copy");
    await vi.waitFor(() => expect(page.$("#browser-hint-address")).not.toBeNull());
    const field = page.$<HTMLInputElement>("#browser-hint-address");
    expect(field?.value).toBe(ADDRESS);
    expect(field?.readOnly).toBe(true);
    expect(document.activeElement).toBe(field);
    expect(page.text(".browser-hint-note")).toBe("Couldn't copy the address. Select the address below and copy it.");
  });

  it("keeps the hint across views and drops it when the attempt ends or never was", async () => {
    vi.useFakeTimers();
    page = await openPage();
    // Nobody waits, another provider waits, or the address is not a web address.
    await hint({ provider: "google", address: ADDRESS, reason: "no_request" });
    expect(page.$("#browser-hint")?.hidden).toBe(true);
    await page.click("#apple");
    await hint({ provider: "google", address: ADDRESS, reason: "no_request" });
    await hint({ provider: "apple", address: "javascript:alert(1)", reason: "no_request" });
    expect(page.$("#browser-hint")?.hidden).toBe(true);

    await hint({ provider: "apple", address: ADDRESS, reason: "no_request" });
    await page.click("#email");
    await page.click("#em-back");
    expect(page.$("#browser-hint")?.hidden).toBe(false);
    await page.bridge.fail("apple_login", "로그인 시간이 초과됐습니다.");
    expect(page.$("#browser-hint")?.hidden).toBe(true);

    await page.click("#google");
    await hint({ provider: "google", address: ADDRESS, reason: "open_failed" });
    await page.click("#signin-cancel");
    expect(page.$("#browser-hint")?.hidden).toBe(true);
  });
});
