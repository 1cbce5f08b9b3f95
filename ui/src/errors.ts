// Turns the failure texts of native commands into sentences a user can act on.
// The core's tables (nativeTexts.ts, made from the core's texts headers) give
// every text it can answer with a code; MEANING below gives every code a
// sentence of the catalogue. A text that no row recognises is shown as it came.
import type { MessageKey } from "./i18n/catalogue";
import { translate as t } from "./i18n/locale";
import { NATIVE_TEXTS } from "./nativeTexts";
import { PAGE_TEXTS } from "./pageTexts";

export interface TextRow {
  readonly code: string;
  readonly text: string;
  readonly match: "exact" | "prefix" | "pattern";
}

export type FailureCode = (typeof NATIVE_TEXTS)[number]["code"] | (typeof PAGE_TEXTS)[number]["code"];

// One sentence per code. Adding a row to a core table without a line here
// fails the type check of the build.
export const MEANING: Readonly<Record<FailureCode, MessageKey>> = {
  "http.client_unavailable": "errUnreachable",
  "http.undecodable_reply": "errUnreadableReply",
  "http.dns_failed": "errDnsFailed",
  "http.refused": "errConnectionRefused",
  "http.tls_failed": "errSecureConnection",
  "http.stalled": "errStalled",
  "http.insecure_redirect": "errInsecureRedirect",
  "http.plain_refused": "errInsecureRedirect",
  "http.cancelled": "updateCancelled",
  "http.status": "errHttpStatus",
  "http.bad_address": "errUnreachable",
  "http.cannot_connect": "errUnreachable",
  "http.too_many_redirects": "errUnreachable",
  "http.timed_out": "errTimeout",
  "http.dropped": "errConnectionDropped",
  "engine.not_running": "errEngineNotRunning",
  "engine.not_taking_input": "errEngineNotTakingInput",
  "engine.lock_broken": "errEngineNotRunning",
  "signin.timed_out": "errSignInTimedOut",
  "signin.cancelled": "errSignInCancelled",
  "signin.superseded": "errSignInSuperseded",
  "signin.no_google_code": "errNoSession",
  "signin.no_apple_token": "errNoSession",
  "signin.no_loopback_port": "errSignInSetup",
  "signin.loopback_listener": "errSignInSetup",
  "signin.google_login_failed": "errGoogleRefused",
  "signin.apple_not_configured": "appleNotReady",
  "signin.apple_login_failed": "errNoSession",
  "signin.request_failed": "errCodeNotSent",
  "signin.verify_failed": "errCodeNotAccepted",
  "signin.login_failed": "errNoSession",
  "service.invalid_request": "errRequestRefused",
  "service.invalid_email": "errInvalidEmail",
  "service.weak_password": "errWeakPassword",
  "service.invalid_code": "errCodeNotAccepted",
  "service.invalid_pw_claim": "errNoSession",
  "service.no_account": "errNoAccount",
  "service.no_password": "errNoPassword",
  "service.invalid_password": "errPwBadTryWeb",
  "service.google_exchange_failed": "errGoogleRefused",
  "service.invalid_mode": "errSignInSetup",
  "service.invalid_port": "errSignInSetup",
  "service.invalid_ott": "errNoSession",
  "update.manifest_unreadable": "errUnreadableReply",
  "update.crypto_unavailable": "errUpdateNotInstalled",
  "update.archive_too_small": "errUpdateDamaged",
  "update.archive_too_large": "errUpdateTooLarge",
  "update.digest_mismatch": "errUpdateDamaged",
  "update.disk_full": "errDiskFull",
  "update.partial_write_failed": "errUpdateNotInstalled",
  "update.waiting_for_unmetered": "updateWaitsUnmetered",
  "update.signature_base64": "errUpdateUnverified",
  "update.signature_text": "errUpdateUnverified",
  "update.signature_unparsable": "errUpdateUnverified",
  "update.public_key_unreadable": "errUpdateUnverified",
  "update.signature_rejected": "errUpdateUnverified",
  "update.signed_version_mismatch": "errUpdateUnverified",
  "update.install_running": "errUpdateBusy",
  "update.bundle_path_unresolved": "errUpdateNotInstalled",
  "update.not_portable_bundle": "errUpdateNotInstalled",
  "update.no_holding_folder": "errUpdateNotInstalled",
  "update.staging_not_made": "errUpdateNotInstalled",
  "update.staging_not_listed": "errUpdateNotInstalled",
  "update.unpack_failed": "errUpdateNotInstalled",
  "update.no_new_bundle": "errUpdateNotInstalled",
  "update.new_bundle_not_runnable": "errUpdateNotInstalled",
  "update.bundle_not_set_aside": "errUpdateNotInstalled",
  "update.swap_failed": "errUpdateNotInstalled",
  "update.relaunch_failed": "errUpdateNotRestarted",
  "update.bundle_version_not_announced": "bundleVersionRefused",
  "update.bundle_version_not_newer": "bundleVersionRefused",
  "update.install_backing_off": "updateBackingOff",
  "update.trial_running": "updateTrialRunning",
  "update.no_previous_version": "noPreviousVersion",
  "update.previous_bundle_gone": "previousBundleGone",
  "update.return_exchange_failed": "goBackNotDone",
  "update.state_unwritable": "goBackNotDone",
  "update.previous_not_started": "previousNotStarted",
  "app.command_not_found": "errCommandUnavailable",
  "app.command_not_allowed": "errCommandUnavailable",
  "app.invalid_args": "errCommandUnavailable",
  "app.missing_key": "errCommandUnavailable",
  "app.page_message_unreadable": "errUnreadableRequest",
  "app.page_message_too_deep": "errUnreadableRequest",
  "page.no_session": "errNoSession",
  "page.no_bridge": "errNoBridge",
  "page.no_reply": "errNoReply",
};

const ROWS: readonly TextRow[] = [...NATIVE_TEXTS, ...PAGE_TEXTS];

// Each "{}" of a pattern stands for any run of characters; the literal piece
// after a hole is taken at its first place, and the last piece ends the text.
function patternMatches(pattern: string, text: string): boolean {
  const pieces = pattern.split("{}");
  const first = pieces[0] ?? "";
  if (pieces.length === 1) return pattern === text;
  if (!text.startsWith(first)) return false;
  let rest = text.slice(first.length);
  for (let i = 1; i < pieces.length - 1; i++) {
    const piece = pieces[i] ?? "";
    const at = rest.indexOf(piece);
    if (at < 0) return false;
    rest = rest.slice(at + piece.length);
  }
  return rest.endsWith(pieces[pieces.length - 1] ?? "");
}

export function rowMatches(row: TextRow, text: string): boolean {
  if (row.match === "exact") return text === row.text;
  if (row.match === "prefix") return text.startsWith(row.text);
  return patternMatches(row.text, text);
}

// Our own flows throw Error objects, whose text starts with "Error: ".
function bare(raw: string): string {
  return raw.replace(/^Error:\s*/, "").trim();
}

// The code of the row that recognises the text: an exact row first, else the
// matching row with the longest text (the core matches the same way).
export function failureCode(raw: string): FailureCode | null {
  const text = bare(raw);
  let best: TextRow | null = null;
  for (const row of ROWS) {
    if (!rowMatches(row, text)) continue;
    if (row.match === "exact") return row.code as FailureCode;
    if (!best || row.text.length > best.text.length) best = row;
  }
  return best ? (best.code as FailureCode) : null;
}

export function recognisedFailure(raw: string): MessageKey | null {
  const code = failureCode(raw);
  return code ? MEANING[code] : null;
}

export interface ReadableFailure {
  // What the user reads.
  text: string;
  // The original text when `text` replaced it, else empty.
  detail: string;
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
  "errNoReply",
  "errNoBridge",
]);

export function isOutsideFailure(key: MessageKey): boolean {
  return OUTSIDE.has(key);
}
