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
  { test: /^(?:서명|공개키) /, key: "errUpdateUnverified" },
  { test: /새 번들의 버전이|새 번들이 실행 중인 버전보다/, key: "bundleVersionRefused" },
  { test: /방금 설치한 업데이트를 확인하는 중/, key: "updateTrialRunning" },
  { test: /이 업데이트의 설치가 최근에 실패/, key: "updateBackingOff" },
  { test: /되돌아갈 이전 버전이 없습니다/, key: "noPreviousVersion" },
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
  "errSecureConnection",
  "errConnectionDropped",
  "errUnreadableReply",
  "errEngineNotRunning",
]);

export function isOutsideFailure(key: MessageKey): boolean {
  return OUTSIDE.has(key);
}
