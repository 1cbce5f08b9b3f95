import { afterEach, describe, expect, it } from "vitest";
import { MEANING, failureCode, readableFailure, recognisedFailure, rowMatches, type TextRow } from "../../src/errors";
import { catalogue } from "../../src/i18n/catalogue";
import { LOCALES, setCurrentLocale } from "../../src/i18n/locale";
import { NATIVE_TEXTS } from "../../src/nativeTexts";
import { PAGE_TEXTS } from "../../src/pageTexts";

afterEach(() => setCurrentLocale("ko"));

// A failure as the page would receive it for the row: holes filled, a cause after a prefix.
function sampleOf(row: TextRow): string {
  const text = row.text.split("{}").join("name");
  return row.match === "prefix" ? `${text}(cause)` : text;
}

describe("the text tables", () => {
  const rows: readonly TextRow[] = [...NATIVE_TEXTS, ...PAGE_TEXTS];

  it.each(rows.map((row) => [row.code, row.text, row] as const))(
    "%s (%j) is recognised and has a sentence in all nine languages",
    (code, _text, row) => {
      expect(failureCode(sampleOf(row))).toBe(code);
      const key = MEANING[code as keyof typeof MEANING];
      expect(key, `${code} has no sentence`).toBeDefined();
      const entry: Record<string, string> = catalogue[key];
      for (const locale of LOCALES) expect(entry[locale]?.trim() ?? "", `${code}/${locale}`).not.toBe("");
    },
  );

  it("maps no code that no table holds", () => {
    const codes = new Set(rows.map((row) => row.code));
    expect(Object.keys(MEANING).filter((code) => !codes.has(code))).toEqual([]);
  });
});

describe("recognisedFailure", () => {
  it.each([
    // The HTTP client's own texts, with the network library's detail after them.
    ["no connection to the server: Network is unreachable", "errUnreachable"],
    ["not a usable http or https address: ftp://example.com/", "errUnreachable"],
    ["more than 10 redirects", "errUnreachable"],
    ["no answer within the time limit: no whole answer within 10000 ms", "errTimeout"],
    ["HTTP 404 Not Found", "errHttpStatus"],
    ["HTTP 503 Service Unavailable", "errHttpStatus"],
    ["서버 주소를 찾지 못했습니다 (DNS): Error resolving “x.invalid”: Name or service not known", "errDnsFailed"],
    ["서버가 연결을 거부했습니다: Could not connect to 127.0.0.1: Connection refused", "errConnectionRefused"],
    ["보안 연결(TLS)을 맺지 못했습니다: Unacceptable TLS certificate", "errSecureConnection"],
    ["서버가 응답을 멈췄습니다 — 30초 동안 받은 데이터가 없습니다.", "errStalled"],
    ["https 주소가 http 주소로 넘기려 해서 거부했습니다.", "errInsecureRedirect"],
    ["디스크 공간이 부족해 다운로드를 저장하지 못했습니다: No space left on device (os error 28)", "errDiskFull"],
    ["the connection broke before the whole answer came: 120 of 200 bytes came", "errConnectionDropped"],
    ["the server's answer is not HTTP: Could not parse HTTP response", "errConnectionDropped"],
    ["error decoding response body: [json.exception.type_error.302] type must be string, but is null", "errUnreadableReply"],
    // Fallback codes, the account service's words and the core's own texts, bare and composed.
    ["request_failed", "errCodeNotSent"],
    ["invalid_code", "errCodeNotAccepted"],
    ["no_account", "errNoAccount"],
    ["google_exchange_failed [400] invalid_grant:Malformed auth code. ", "errGoogleRefused"],
    ["로그인 실패 [400] invalid_grant:", "errGoogleRefused"],
    ["Error: no jwt", "errNoSession"],
    ["엔진이 입력을 받지 않고 있습니다.", "errEngineNotTakingInput"],
    ["페이지 요청을 읽을 수 없습니다 (54번째 바이트부터 JSON이 아닙니다).", "errUnreadableRequest"],
    ["페이지 요청의 배열과 객체가 512단계보다 깊게 중첩돼 있어 읽지 않았습니다.", "errUnreadableRequest"],
    ["tar 해제 실패: 하드 링크: VARNEL.app/b -> a (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    ["스테이징 폴더를 만들지 못함 (/Applications/.kestrove-update-7-XXXXXX): Permission denied (os error 13) (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    ["실행 중인 번들을 옆으로 옮기지 못함 (/Applications/VARNEL.app -> /Applications/VARNEL.app.old): Read-only file system (os error 30) (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    ["번들 교체 실패: 새 번들을 옮겨 넣지 못함 (a -> b): Permission denied (os error 13) (이전 번들은 여기에 있습니다: b.old) (엔진을 다시 띄우지 못했습니다)", "errUpdateNotInstalled"],
    ["loopback listener: Address already in use (os error 98)", "errSignInSetup"],
    ["sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.", "errUpdateDamaged"],
    ["tar 해제 실패: tar exited with status 2 (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    ["새 .app 번들을 찾지 못함 (엔진은 다시 띄웠습니다)", "errUpdateNotInstalled"],
    ["missing member `version` at line 1, column 2", "errUnreadableReply"],
    ["Command frobnicate not found", "errCommandUnavailable"],
    ["no reply from the launcher: check_update (60 s)", "errNoReply"],
    // Unknown words and look-alikes inside other texts stay as they are.
    ["rate_limited", null],
    ["invalid_code_format", null],
    ["로그인을 취소했습니다.", "errSignInCancelled"],
    ["새 로그인을 시작해 이전 로그인을 끝냈습니다.", "errSignInSuperseded"],
    ["Your request timed out, try later", null],
    ["the SSL thing", null],
    ["", null],
  ])("%j -> %s", (raw, key) => {
    expect(recognisedFailure(raw)).toBe(key);
  });
});

describe("rowMatches", () => {
  it.each([
    [{ code: "t.p", text: "Command {} not {}", match: "pattern" }, "Command x not found", true],
    [{ code: "t.p", text: "Command {} not {}", match: "pattern" }, "Command x found", false],
    [{ code: "t.p", text: "invalid args `{}` for command `{}`: {}", match: "pattern" }, "invalid args `a` for command `b`: c", true],
    [{ code: "t.e", text: "engine lock", match: "exact" }, "engine lock!", false],
    [{ code: "t.x", text: "tar", match: "prefix" }, "tar 해제", true],
  ] as const)("%j on %j -> %s", (row, text, expected) => {
    expect(rowMatches(row, text)).toBe(expected);
  });
});

describe("readableFailure", () => {
  it("gives the sentence in the page's language and keeps the original; an unknown text passes unchanged", () => {
    setCurrentLocale("vi");
    expect(readableFailure("no answer within the time limit: no whole answer within 10000 ms")).toEqual({
      text: "Máy chủ phản hồi quá lâu. Vui lòng thử lại.",
      detail: "no answer within the time limit: no whole answer within 10000 ms",
    });
    setCurrentLocale("en");
    expect(readableFailure("sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.").text).toBe(
      "The download was incomplete or damaged, so nothing was installed.",
    );
    expect(readableFailure("rate_limited")).toEqual({ text: "rate_limited", detail: "" });
  });
});
