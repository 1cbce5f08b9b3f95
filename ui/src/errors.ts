// Turns the failure texts of native commands into sentences a user can act on.
// Transport and decoding failures, the sign-in fallback codes and the core's
// own Korean texts are recognised by their known wording; anything else (above
// all the account service's own error words) is shown as it came.
import type { MessageKey } from "./i18n/catalogue";
import { translate as t } from "./i18n/locale";

interface Rule {
  test: RegExp;
  key: MessageKey;
}

// Earlier rules win: the core's own texts are checked before the HTTP client's
// phrases, since a composite text such as a failed swap may quote an OS error.
const RULES: readonly Rule[] = [
  { test: /^request_failed$/, key: "errCodeNotSent" },
  { test: /^verify_failed$/, key: "errCodeNotAccepted" },
  { test: /^(?:apple_)?login_failed$/, key: "errNoSession" },
  { test: /^no jwt$|(?:세션 토큰을|인증 코드를|인증 정보를) 받지 못했습니다/, key: "errNoSession" },
  { test: /로그인 시간이 초과됐습니다/, key: "errSignInTimedOut" },
  { test: /엔진이 실행 중이 아닙니다|^engine lock$/, key: "errEngineNotRunning" },
  { test: /^loopback /, key: "errSignInSetup" },
  { test: /다운로드 크기가 비정상|sha256 불일치/, key: "errUpdateDamaged" },
  // The download's and the HTTP client's named failures.
  { test: /^디스크 공간이 부족해 /, key: "errDiskFull" },
  { test: /^다운로드를 취소했습니다/, key: "updateCancelled" },
  { test: /^HTTP \d{3}\b/, key: "errHttpStatus" },
  { test: /^서버 주소를 찾지 못했습니다 \(DNS\)/, key: "errDnsFailed" },
  { test: /^서버가 연결을 거부했습니다/, key: "errConnectionRefused" },
  { test: /^보안 연결\(TLS\)을 맺지 못했습니다/, key: "errSecureConnection" },
  { test: /^서버가 응답을 멈췄습니다/, key: "errStalled" },
  { test: /^https 주소가 http 주소로 넘기려 해서|^http 주소는 이 빌드에서 쓸 수 없습니다/, key: "errInsecureRedirect" },
  { test: /^(?:서명|공개키) /, key: "errUpdateUnverified" },
  { test: /tar 해제 실패|번들 교체 실패|번들을 찾지 못함|번들이 아님|앱 번들 경로|앱 부모 경로/, key: "errUpdateNotInstalled" },
  // The JSON reader's texts, bare or behind the HTTP client's decoding prefix.
  { test: /\[json\.exception\.[a-z_]+\.\d+\]|^error decoding response body|^parse error at line \d/, key: "errUnreadableReply" },
  // The HTTP client's own descriptions (older and newer spellings).
  { test: /^Timeout was reached|^Operation timed out/i, key: "errTimeout" },
  { test: /^(?:Couldn't|Could not) (?:resolve|connect)|^HTTP client could not be created/i, key: "errUnreachable" },
  { test: /^SSL\b|^TLS\b|^Peer certificate|^Problem with the local SSL|^SSL peer certificate/i, key: "errSecureConnection" },
  {
    test: /^Failure when (?:receiving|sending)|^Server returned nothing|^Weird server reply|^Transferred a partial file|^Stream error|^HTTP\/2|^(?:Send|Recv|Receive) failure/i,
    key: "errConnectionDropped",
  },
];

export interface ReadableFailure {
  // What the user reads.
  text: string;
  // The original text when `text` replaced it, else empty.
  detail: string;
}

// Our own flows throw Error objects, whose text starts with "Error: ".
function bare(raw: string): string {
  return raw.replace(/^Error:\s*/, "").trim();
}

export function recognisedFailure(raw: string): MessageKey | null {
  const text = bare(raw);
  return RULES.find((rule) => rule.test.test(text))?.key ?? null;
}

export function readableFailure(raw: string): ReadableFailure {
  const key = recognisedFailure(raw);
  return key ? { text: t(key), detail: raw } : { text: raw, detail: "" };
}

// Failures that say nothing about the credentials: the service was not reached,
// its answer could not be read, or the engine could not take the session.
const OUTSIDE: ReadonlySet<MessageKey> = new Set<MessageKey>([
  "errUnreachable",
  "errTimeout",
  "errDnsFailed",
  "errConnectionRefused",
  "errStalled",
  "errHttpStatus",
  "errSecureConnection",
  "errConnectionDropped",
  "errUnreadableReply",
  "errEngineNotRunning",
]);

export function isOutsideFailure(key: MessageKey): boolean {
  return OUTSIDE.has(key);
}
