import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { openPage, type Page } from "./harness";

let page: Page;

beforeEach(async () => {
  vi.useFakeTimers();
  page = await openPage();
});

afterEach(() => {
  page.stop();
  vi.useRealTimers();
});

const SESSION = { jwt: "tok", email: "kim@acme.kr", name: "Kim", passwordSet: false };
const PW_REFUSED =
  "이메일 또는 비밀번호가 올바르지 않습니다. 비밀번호를 만든 적이 없다면 위의 ‘인증번호로 로그인’을 눌러 주세요.";
const NO_ENGINE = "VARNEL 엔진이 실행 중이 아닙니다. 런처를 다시 시작해 주세요.";
const NO_SESSION = "로그인을 마치지 못했습니다. 다시 시도해 주세요.";

describe("browser sign-in", () => {
  it("shows progress on the button, hands the token to the engine and shows the status screen", async () => {
    await page.click("#apple");
    const apple = page.$<HTMLButtonElement>("#apple");
    expect(apple?.disabled).toBe(true);
    expect(apple?.innerHTML).toBe("<span>브라우저에서 로그인 중…</span>");
    // The other ways in stay usable meanwhile.
    expect(page.$<HTMLButtonElement>("#google")?.disabled).toBe(false);

    await page.bridge.answer("apple_login", { jwt: "tok" });
    expect(page.bridge.callsOf("start_engine")[0]?.args).toEqual({ jwt: "tok", email: null, name: null });
    await page.bridge.answer("start_engine");
    expect(page.view()).toBe("status");
    expect(page.state.currentScreen).toBe("status");
  });

  it.each([
    ["apple", "apple_login", { reject: "apple_not_configured" }, "Apple 로그인은 준비 중입니다. Google로 계속하세요."],
    ["apple", "apple_login", { reject: "로그인 시간이 초과됐습니다." }, "Apple 로그인 실패: 브라우저 로그인 시간이 초과됐습니다. 다시 시도해 주세요."],
    ["apple", "apple_login", { reject: "apple_login_failed" }, `Apple 로그인 실패: ${NO_SESSION}`],
    ["apple", "apple_login", { resolve: { jwt: "" } }, `Apple 로그인 실패: ${NO_SESSION}`],
    ["apple", "apple_login", { resolve: null }, `Apple 로그인 실패: ${NO_SESSION}`],
    // Words that no table knows are shown as they are.
    ["google", "google_login", { reject: "rate_limited" }, "Google 로그인 실패: rate_limited"],
    ["google", "google_login", { reject: "access_denied" }, "Google 로그인 실패: access_denied"],
    ["google", "google_login", { resolve: {} }, `Google 로그인 실패: ${NO_SESSION}`],
  ] as const)("%s: %j -> %s", async (button, cmd, outcome, message) => {
    const before = page.$("#" + button)?.innerHTML;
    await page.click("#" + button);
    if ("reject" in outcome) await page.bridge.fail(cmd, outcome.reject);
    else await page.bridge.answer(cmd, outcome.resolve);
    expect(page.text("#msg")).toBe(message);
    expect(page.$<HTMLButtonElement>("#" + button)?.disabled).toBe(false);
    expect(page.$("#" + button)?.innerHTML).toBe(before);
    expect(page.bridge.callsOf("start_engine")).toHaveLength(0);
  });

  it("reports a failing engine start after the flow's prefix", async () => {
    await page.click("#google");
    await page.bridge.answer("google_login", SESSION);
    await page.bridge.fail("start_engine", "엔진이 실행 중이 아닙니다.");
    expect(page.view()).toBe("main");
    expect(page.text("#msg")).toBe(`Google 로그인 실패: ${NO_ENGINE}`);
    expect(page.$("#msg")?.title).toBe("엔진이 실행 중이 아닙니다.");
  });

  it("writes a late failure into whichever login view shows by then", async () => {
    await page.click("#google");
    await page.click("#email");
    await page.bridge.fail("google_login", "denied");
    expect(page.view()).toBe("email");
    expect(page.text("#msg")).toBe("Google 로그인 실패: denied");
  });
});

describe("email code", () => {
  beforeEach(async () => {
    await page.click("#email");
  });

  it("asks for a code, then signs in with it", async () => {
    expect(page.$("#em-code-row")?.hidden).toBe(true);
    page.type("#em-input", "  kim@acme.kr ");
    await page.pressEnter("#em-input");
    expect(page.bridge.callsOf("email_login_request")[0]?.args).toEqual({ email: "kim@acme.kr", locale: "ko" });
    expect(page.$<HTMLButtonElement>("#em-send")?.disabled).toBe(true);
    await page.bridge.answer("email_login_request");
    expect(page.$<HTMLButtonElement>("#em-send")?.disabled).toBe(false);
    expect(page.$("#em-code-row")?.hidden).toBe(false);
    expect(page.text("#msg")).toBe("인증번호를 보냈어요. 메일함을 확인하세요.");
    expect(document.activeElement?.id).toBe("em-code");

    // The address is read again when verifying.
    page.type("#em-input", "lee@acme.kr");
    page.type("#em-code", " 123456 ");
    await page.click("#em-verify");
    expect(page.bridge.callsOf("email_login_verify")[0]?.args).toEqual({ email: "lee@acme.kr", code: "123456" });
    await page.bridge.answer("email_login_verify", { jwt: "tok", name: "Lee" });
    expect(page.bridge.callsOf("start_engine")[0]?.args).toEqual({ jwt: "tok", email: "lee@acme.kr", name: "Lee" });
    await page.bridge.answer("start_engine");
    expect(page.view()).toBe("status");
  });

  it("passes an empty email from the service on unchanged", async () => {
    page.type("#em-input", "kim@acme.kr");
    page.type("#em-code", "123456");
    await page.pressEnter("#em-code");
    await page.bridge.answer("email_login_verify", { jwt: "tok", email: "", name: null });
    expect(page.bridge.callsOf("start_engine")[0]?.args).toEqual({ jwt: "tok", email: "", name: null });
  });

  it.each(["12345", "12345a", "١٢٣٤٥٦", ""])("refuses the code %j without calling anything", async (code) => {
    page.type("#em-input", "kim@acme.kr");
    page.type("#em-code", code);
    await page.click("#em-verify");
    expect(page.text("#msg")).toBe("메일로 받은 6자리 숫자를 입력해 주세요.");
    expect(page.bridge.callsOf("email_login_verify")).toHaveLength(0);
  });

  it("refuses an address without @", async () => {
    page.type("#em-input", "kim.acme.kr");
    await page.click("#em-send");
    expect(page.text("#msg")).toBe("이메일 주소를 입력해 주세요. 예: name@company.com");
    expect(page.bridge.callsOf("email_login_request")).toHaveLength(0);
  });

  it.each([
    ["the request fails", "email_login_request", "rate_limited", "이메일 로그인 실패: rate_limited"],
  ])("shows the reason when %s", async (_what, cmd, reason, message) => {
    page.type("#em-input", "kim@acme.kr");
    await page.click("#em-send");
    await page.bridge.fail(cmd, reason);
    expect(page.text("#msg")).toBe(message);
    expect(page.$<HTMLButtonElement>("#em-send")?.disabled).toBe(false);
    expect(page.$("#em-code-row")?.hidden).toBe(true);
  });

  it.each([
    ["verify fails", { fail: "verify_failed" }, null, "이메일 로그인 실패: 인증번호를 확인하지 못했습니다. 번호를 확인하거나 새로 받아 주세요."],
    ["the service refuses the code", { fail: "invalid_code" }, null, "이메일 로그인 실패: 인증번호를 확인하지 못했습니다. 번호를 확인하거나 새로 받아 주세요."],
    ["no token comes back", { answer: { email: "kim@acme.kr" } }, null, `이메일 로그인 실패: ${NO_SESSION}`],
    ["the engine does not start", { answer: SESSION }, "엔진이 실행 중이 아닙니다.", `이메일 로그인 실패: ${NO_ENGINE}`],
  ] as const)("keeps the code row and shows the reason when %s", async (_what, verify, engineFailure, message) => {
    page.type("#em-input", "kim@acme.kr");
    page.type("#em-code", "123456");
    await page.click("#em-verify");
    if ("fail" in verify) await page.bridge.fail("email_login_verify", verify.fail);
    else await page.bridge.answer("email_login_verify", verify.answer);
    if (engineFailure) await page.bridge.fail("start_engine", engineFailure);
    expect(page.text("#msg")).toBe(message);
    expect(page.$<HTMLButtonElement>("#em-verify")?.disabled).toBe(false);
    expect(page.$<HTMLInputElement>("#em-code")?.value).toBe("123456");
  });
});

describe("password", () => {
  beforeEach(async () => {
    await page.click("#email");
    await page.click("#pw-toggle");
  });

  it("switches modes, clearing the message and hiding the code row", async () => {
    expect(page.$("#pw-row")?.hidden).toBe(false);
    expect(page.$("#em-send")?.hidden).toBe(true);
    expect(page.text("#pw-toggle")).toBe("인증번호로 로그인");
    expect(document.activeElement?.id).toBe("pw-input");
    page.type("#em-input", "kim@acme.kr");
    await page.pressEnter("#em-input");
    expect(page.bridge.callsOf("email_login_request")).toHaveLength(0);

    await page.click("#pw-toggle");
    expect(page.$("#pw-row")?.hidden).toBe(true);
    expect(page.$("#em-send")?.hidden).toBe(false);
    expect(page.$("#em-code-row")?.hidden).toBe(true);
    expect(page.text("#pw-toggle")).toBe("비밀번호로 로그인");
    expect(document.activeElement?.id).toBe("em-input");
  });

  it("sends the password exactly as typed, spaces included", async () => {
    page.type("#em-input", " kim@acme.kr ");
    page.type("#pw-input", "   ");
    await page.pressEnter("#pw-input");
    expect(page.bridge.callsOf("password_login")[0]?.args).toEqual({ email: "kim@acme.kr", password: "   " });
    await page.bridge.answer("password_login", { jwt: "tok" });
    expect(page.bridge.callsOf("start_engine")[0]?.args).toEqual({ jwt: "tok", email: "kim@acme.kr", name: null });
  });

  it.each([
    ["kim.acme.kr", "pw", "이메일 주소를 입력해 주세요. 예: name@company.com"],
    ["kim@acme.kr", "", "비밀번호를 입력해 주세요."],
  ])("refuses %j / %j", async (email, password, message) => {
    page.type("#em-input", email);
    page.type("#pw-input", password);
    await page.click("#pw-go");
    expect(page.text("#msg")).toBe(message);
    expect(page.bridge.callsOf("password_login")).toHaveLength(0);
  });

  it.each([
    [{ fail: "no_account" }, null, "가입되지 않은 이메일입니다. 위의 ‘웹에서 회원가입’으로 가입해 주세요."],
    [{ fail: "invalid_password" }, null, PW_REFUSED],
    [{ fail: "login_failed" }, null, PW_REFUSED],
    [{ answer: {} }, null, PW_REFUSED],
    // Failures that are no verdict on the password say what they are.
    [{ answer: SESSION }, "엔진이 실행 중이 아닙니다.", `비밀번호 로그인 실패: ${NO_ENGINE}`],
    [{ fail: "no connection to the server: Could not connect to 127.0.0.1: Network is unreachable" }, null, "비밀번호 로그인 실패: 서버에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요."],
    [{ fail: "error decoding response body: [json.exception.parse_error.101] parse error at line 1, column 1" }, null, "비밀번호 로그인 실패: 서버의 응답을 읽지 못했습니다. 잠시 후 다시 시도해 주세요."],
  ] as const)("%j then engine %j -> %s", async (login, engineFailure, message) => {
    page.type("#em-input", "kim@acme.kr");
    page.type("#pw-input", "secret");
    await page.click("#pw-go");
    if ("fail" in login) await page.bridge.fail("password_login", login.fail);
    else await page.bridge.answer("password_login", login.answer);
    if (engineFailure) await page.bridge.fail("start_engine", engineFailure);
    expect(page.text("#msg")).toBe(message);
    expect(page.$<HTMLButtonElement>("#pw-go")?.disabled).toBe(false);
    expect(page.$<HTMLInputElement>("#pw-input")?.value).toBe("secret");
  });
});

describe("links", () => {
  it("opens sign-up in the current language and explains when the browser does not open", async () => {
    await page.status({ loggedIn: false, orgLocale: "ja" });
    await page.click("#email");
    await page.click("#su-web");
    expect(page.bridge.callsOf("open_signup")[0]?.args).toEqual({ locale: "ja" });
    await page.bridge.fail("open_signup", "spawn failed");
    expect(page.text("#msg")).toBe("ブラウザを開けませんでした。varnel.app で新規登録してください。");
    expect(page.view()).toBe("email");
  });

  it("goes back to the main view without a message, and a new email view starts in code mode", async () => {
    await page.click("#email");
    await page.click("#pw-toggle");
    await page.click("#em-back");
    expect(page.view()).toBe("main");
    expect(page.text("#msg")).toBe("");
    await page.click("#email");
    expect(page.$("#pw-row")?.hidden).toBe(true);
    expect(page.$("#em-send")?.hidden).toBe(false);
  });
});

describe("one request per action", () => {
  type Start = (p: Page) => Promise<void>;
  const email: Start = async (p) => {
    await p.click("#email");
    p.type("#em-input", "kim@acme.kr");
  };
  const flows: [string, string, string, Start, Start][] = [
    ["code", "email_login_request", "#em-send", email, (p) => p.pressEnter("#em-input")],
    [
      "verify",
      "email_login_verify",
      "#em-verify",
      async (p) => {
        await email(p);
        p.type("#em-code", "123456");
      },
      (p) => p.pressEnter("#em-code"),
    ],
    [
      "password",
      "password_login",
      "#pw-go",
      async (p) => {
        await email(p);
        await p.click("#pw-toggle");
        p.type("#pw-input", "secret");
      },
      (p) => p.pressEnter("#pw-input"),
    ],
    ["apple", "apple_login", "#apple", async () => {}, (p) => p.click("#apple")],
    ["google", "google_login", "#google", async () => {}, (p) => p.click("#google")],
  ];

  it.each(flows)("%s: repeated Enter and clicks while it runs send one request", async (_flow, cmd, button, prepare, again) => {
    await prepare(page);
    await again(page);
    await again(page);
    await again(page);
    await page.click(button);
    expect(page.bridge.callsOf(cmd)).toHaveLength(1);
    expect(page.$<HTMLButtonElement>(button)?.disabled).toBe(true);
    await page.bridge.fail(cmd, "busy_elsewhere");
    expect(page.$<HTMLButtonElement>(button)?.disabled).toBe(false);
    await again(page);
    expect(page.bridge.callsOf(cmd)).toHaveLength(2);
  });

  it("keeps a running request's button disabled in a view rendered again meanwhile", async () => {
    await email(page);
    await page.pressEnter("#em-input");
    await page.click("#em-back");
    await page.click("#email");
    page.type("#em-input", "kim@acme.kr");
    expect(page.$<HTMLButtonElement>("#em-send")?.disabled).toBe(true);
    await page.pressEnter("#em-input");
    expect(page.bridge.callsOf("email_login_request")).toHaveLength(1);
    await page.bridge.fail("email_login_request", "rate_limited");
    expect(page.$<HTMLButtonElement>("#em-send")?.disabled).toBe(false);
    expect(page.text("#msg")).toBe("이메일 로그인 실패: rate_limited");
  });
});

describe("abandoning a browser sign-in", () => {
  it("offers a way back while the browser is waited for, and ignores that attempt's late answer", async () => {
    expect(page.$("#signin-cancel")?.hidden).toBe(true);
    await page.click("#google");
    expect(page.$("#signin-cancel")?.hidden).toBe(false);
    expect(page.text("#signin-cancel")).toBe("취소");
    await page.click("#signin-cancel");
    expect(page.$("#signin-cancel")?.hidden).toBe(true);
    expect(page.$<HTMLButtonElement>("#google")?.disabled).toBe(false);
    expect(page.text("#google")).toBe("Google로 계속하기");
    expect(document.activeElement?.id).toBe("google");

    // A new attempt runs on its own; the abandoned one's answer starts nothing.
    await page.click("#google");
    await page.bridge.answer("google_login", { jwt: "late" });
    expect(page.bridge.callsOf("start_engine")).toHaveLength(0);
    expect(page.$<HTMLButtonElement>("#google")?.disabled).toBe(true);
    await page.bridge.answer("google_login", { jwt: "fresh" });
    expect(page.bridge.callsOf("start_engine").map((c) => c.args["jwt"])).toEqual(["fresh"]);
  });

  it("drops an abandoned attempt's failure and keeps the waiting state across views", async () => {
    await page.click("#apple");
    await page.click("#email");
    await page.click("#em-back");
    expect(page.text("#apple")).toBe("브라우저에서 로그인 중…");
    expect(page.$("#signin-cancel")?.hidden).toBe(false);
    await page.click("#signin-cancel");
    await page.bridge.fail("apple_login", "로그인 시간이 초과됐습니다.");
    expect(page.text("#msg")).toBe("");
    expect(page.$<HTMLButtonElement>("#apple")?.disabled).toBe(false);
  });

  it("hides the way back once the browser has answered", async () => {
    await page.click("#google");
    await page.bridge.answer("google_login", SESSION);
    expect(page.$("#signin-cancel")?.hidden).toBe(true);
    expect(page.bridge.callsOf("start_engine")).toHaveLength(1);
  });
});

describe("message line", () => {
  it("is announced, reads a confirmation apart from a failure, and keeps a replaced text behind a toggle", async () => {
    await page.click("#email");
    const msg = page.$("#msg");
    expect(msg?.getAttribute("role")).toBe("status");
    expect(msg?.getAttribute("aria-live")).toBe("polite");
    page.type("#em-input", "kim@acme.kr");
    await page.click("#em-send");
    await page.bridge.answer("email_login_request");
    expect(msg?.classList.contains("msg-info")).toBe(true);
    expect(page.$("#msg-more")?.hidden).toBe(true);

    await page.click("#em-send");
    const raw = "no answer within the time limit: no whole answer within 10000 ms";
    await page.bridge.fail("email_login_request", raw);
    expect(msg?.classList.contains("msg-info")).toBe(false);
    expect(page.text("#msg")).toBe("이메일 로그인 실패: 서버 응답이 너무 늦습니다. 잠시 후 다시 시도해 주세요.");
    expect(msg?.title).toBe(raw);
    expect(page.$("#msg-detail")?.hidden).toBe(true);
    await page.click("#msg-more");
    expect(page.$("#msg-detail")?.hidden).toBe(false);
    expect(page.text("#msg-detail")).toBe(raw);
    expect(page.$("#msg-more")?.getAttribute("aria-expanded")).toBe("true");

    // A later message without a replaced text takes the toggle away again.
    page.type("#em-code", "1");
    await page.click("#em-verify");
    expect(page.$("#msg-more")?.hidden).toBe(true);
    expect(page.$("#msg-detail")?.hidden).toBe(true);
    expect(msg?.title).toBe("");
  });
});

describe("email view for keyboard and screen-reader users", () => {
  it("puts the focus in the email field and names every field", async () => {
    await page.click("#email");
    expect(document.activeElement?.id).toBe("em-input");
    for (const id of ["em-input", "em-code", "pw-input"]) {
      expect(page.$(`#${id}`)?.getAttribute("aria-label"), id).toBeTruthy();
    }
  });

  it.each([
    [" 123456", "123456"],
    ["123 456 ", "123456"],
    ["\t1234567", "123456"],
  ])("trims a pasted code %j before cutting it to six characters", async (pasted, kept) => {
    await page.click("#email");
    const code = page.$<HTMLInputElement>("#em-code");
    if (!code) throw new Error("no code field");
    code.value = pasted;
    code.dispatchEvent(new Event("input", { bubbles: true }));
    expect(code.value).toBe(kept);
  });
});

describe("a failure in the user's language", () => {
  it("reads a wrong emailed code as a sentence and keeps the service's word under Details", async () => {
    page.stop();
    page = await openPage({ languages: ["en-US"] });
    await page.click("#email");
    page.type("#em-input", "kim@acme.kr");
    page.type("#em-code", "123456");
    await page.click("#em-verify");
    await page.bridge.fail("email_login_verify", "invalid_code");
    expect(page.text("#msg")).toBe("Email sign-in failed: The code wasn't accepted. Check it or request a new one.");
    expect(page.$("#msg-more")?.hidden).toBe(false);
    expect(page.text("#msg-detail")).toBe("invalid_code");
  });
});
