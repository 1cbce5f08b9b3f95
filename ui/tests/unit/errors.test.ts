import { afterEach, describe, expect, it } from "vitest";
import { readableFailure, recognisedFailure } from "../../src/errors";
import { setCurrentLocale } from "../../src/i18n/locale";

afterEach(() => setCurrentLocale("ko"));

describe("recognisedFailure", () => {
  it.each([
    // The HTTP client, in the older and the newer spelling.
    ["Couldn't connect to server: Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused", "errUnreachable"],
    ["Could not connect to server: Failed to connect to 127.0.0.1 port 9", "errUnreachable"],
    ["Couldn't resolve host name: Could not resolve host: accounts.example", "errUnreachable"],
    ["Timeout was reached: Operation timed out after 10000 milliseconds with 0 bytes received", "errTimeout"],
    ["SSL peer certificate or SSH remote key was not OK: SSL certificate problem: unable to get local issuer certificate", "errSecureConnection"],
    ["SSL connect error: TLS connect error: error:0A000126:SSL routines::unexpected eof while reading", "errSecureConnection"],
    ["Failure when receiving data from the peer", "errConnectionDropped"],
    ["Server returned nothing (no headers, no data): Empty reply from server", "errConnectionDropped"],
    // The JSON reader, bare and behind the decoding prefix.
    ["[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'", "errUnreadableReply"],
    ["error decoding response body: [json.exception.type_error.302] type must be string, but is null", "errUnreadableReply"],
    // Fallback codes and the core's own texts.
    ["request_failed", "errCodeNotSent"],
    ["verify_failed", "errCodeNotAccepted"],
    ["login_failed", "errNoSession"],
    ["apple_login_failed", "errNoSession"],
    ["Error: no jwt", "errNoSession"],
    ["인증 코드를 받지 못했습니다.", "errNoSession"],
    ["로그인 시간이 초과됐습니다.", "errSignInTimedOut"],
    ["로그인을 취소했습니다.", "errSignInCancelled"],
    ["새 로그인을 시작해 이전 로그인을 끝냈습니다.", "errSignInSuperseded"],
    ["엔진이 실행 중이 아닙니다.", "errEngineNotRunning"],
    ["loopback listener: Address already in use", "errSignInSetup"],
    ["다운로드 크기가 비정상적으로 작습니다.", "errUpdateDamaged"],
    ["서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.", "errUpdateUnverified"],
    ["tar 해제 실패 (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    // Words of the account service, and look-alikes inside them, stay as they are.
    ["invalid_code", null],
    ["no_account", null],
    ["Your request timed out, try later", null],
    ["the SSL thing", null],
    ["", null],
  ])("%j -> %s", (raw, key) => {
    expect(recognisedFailure(raw)).toBe(key);
  });
});

describe("readableFailure", () => {
  it("gives the sentence in the page's language and keeps the original; an unknown text passes unchanged", () => {
    setCurrentLocale("vi");
    expect(readableFailure("Timeout was reached")).toEqual({
      text: "Máy chủ phản hồi quá lâu. Vui lòng thử lại.",
      detail: "Timeout was reached",
    });
    expect(readableFailure("rate_limited")).toEqual({ text: "rate_limited", detail: "" });
  });
});
