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
    ["HTTP 404 Not Found", "errHttpStatus"],
    ["HTTP 503 Service Unavailable", "errHttpStatus"],
    ["서버 주소를 찾지 못했습니다 (DNS): Couldn't resolve host name: Could not resolve host: x.invalid", "errDnsFailed"],
    ["서버가 연결을 거부했습니다: Couldn't connect to server: Failed to connect to 127.0.0.1 port 9", "errConnectionRefused"],
    ["보안 연결(TLS)을 맺지 못했습니다: SSL peer certificate or SSH remote key was not OK", "errSecureConnection"],
    ["서버가 응답을 멈췄습니다 — 30초 동안 받은 데이터가 없습니다.", "errStalled"],
    ["https 주소가 http 주소로 넘기려 해서 거부했습니다.", "errInsecureRedirect"],
    ["디스크 공간이 부족해 다운로드를 저장하지 못했습니다: No space left on device (os error 28)", "errDiskFull"],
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
