// The login screen: the main view (Apple, Google, email) and the email view
// (code or password). Every successful sign-in hands its token to the engine
// and reports it; screen.ts decides what shows next.
import { invoke, isObject, type Payload } from "./bridge";
import { browserHintSlot, clearBrowserHint, paintBrowserHint, showBrowserHint } from "./browserHint";
import { isOutsideFailure, readableFailure, recognisedFailure } from "./errors";
import { escapeHtml as esc } from "./escape";
import { failureText } from "./fields";
import { APPLE_MARK, GOOGLE_MARK } from "./icons";
import type { MessageKey } from "./i18n/catalogue";
import { currentLocale, translate as t } from "./i18n/locale";
import { NO_SESSION_TEXT } from "./pageTexts";

type Provider = "apple" | "google";
type Flow = Provider | "code" | "verify" | "password";

// The button that starts each flow; it stays disabled while its flow runs,
// across renders of the view, so one action sends one request.
const FLOW_BUTTON: Readonly<Record<Flow, string>> = {
  apple: "apple",
  google: "google",
  code: "em-send",
  verify: "em-verify",
  password: "pw-go",
};
const running = new Set<Flow>();

// What the login screen reports to whoever shows it.
export interface LoginReports {
  signedIn: () => void;
}
let reports: LoginReports = { signedIn: () => {} };

// Browser sign-ins under way: the attempt's number, and whether it still waits
// for the browser (only then can it be abandoned).
const attempts = new Map<Provider, { id: number; waiting: boolean }>();
let attemptSeq = 0;

function app(): HTMLElement | null {
  return document.getElementById("app");
}

function byId<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function brand(): string {
  return '<h1 class="brand"><img src="/Logo_Varnel.svg" alt="VARNEL"></h1>';
}

// The message line, with a toggle that shows the original text of a failure
// that is shown in other words.
function messageLine(message: string): string {
  return (
    `<div id="msg" class="msg-line" role="status" aria-live="polite">${esc(message)}</div>` +
    `<button id="msg-more" class="link msg-more" type="button" aria-expanded="false" aria-controls="msg-detail" hidden>${esc(t("showDetails"))}</button>` +
    '<div id="msg-detail" class="msg-detail" hidden></div>'
  );
}

function wireMessageLine(): void {
  const more = byId("msg-more");
  more?.addEventListener("click", () => {
    const detail = byId("msg-detail");
    if (!detail) return;
    detail.hidden = !detail.hidden;
    more.setAttribute("aria-expanded", detail.hidden ? "false" : "true");
  });
}

export interface MessageOptions {
  // The original text behind a message that says it in other words.
  detail?: string;
  // Confirmations read differently from failures.
  tone?: "error" | "info";
}

// Sets the message line of whichever login view is showing; a flow that ends
// after its view was replaced writes into the new view's line, or nowhere.
export function setMessage(message: string, opts: MessageOptions = {}): void {
  const msg = byId("msg");
  if (!msg) return;
  const detail = opts.detail ?? "";
  msg.textContent = message;
  msg.title = detail;
  msg.classList.toggle("msg-info", opts.tone === "info");
  const more = byId("msg-more");
  const detailEl = byId("msg-detail");
  if (more) {
    more.hidden = detail === "";
    more.setAttribute("aria-expanded", "false");
  }
  if (detailEl) {
    detailEl.textContent = detail;
    detailEl.hidden = true;
  }
}

// A failure after the flow's prefix, in words the user can act on.
function showFailure(prefix: MessageKey, err: unknown): void {
  const readable = readableFailure(failureText(err));
  setMessage(`${t(prefix)}: ${readable.text}`, { detail: readable.detail });
}

function browserButtonContent(provider: Provider): string {
  if (attempts.has(provider)) return `<span>${esc(t("signingInBrowser"))}</span>`;
  return provider === "apple"
    ? `${APPLE_MARK}<span>${esc(t("continueApple"))}</span>`
    : `${GOOGLE_MARK}<span>${esc(t("continueGoogle"))}</span>`;
}

// Brings the main view's browser buttons and its cancel link in line with the
// attempts under way.
function paintBrowserSignIns(): void {
  for (const provider of ["apple", "google"] as const) {
    const button = byId<HTMLButtonElement>(provider);
    if (!button) continue;
    const content = browserButtonContent(provider);
    if (button.innerHTML !== content) button.innerHTML = content;
    button.disabled = attempts.has(provider);
  }
  const cancel = byId("signin-cancel");
  if (cancel) cancel.hidden = ![...attempts.values()].some((a) => a.waiting);
}

// Draws the main view; `withReports` replaces the receiver of the screen's
// reports, which views drawn later from inside the screen keep.
export function renderLogin(message = "", withReports?: LoginReports): void {
  if (withReports) reports = withReports;
  const root = app();
  if (!root) return;
  root.innerHTML =
    '<div class="login">' +
    brand() +
    '<div class="actions">' +
    `<button id="apple" class="oauth oauth-apple" type="button">${browserButtonContent("apple")}</button>` +
    `<button id="google" class="oauth oauth-google" type="button">${browserButtonContent("google")}</button>` +
    `<button id="email" class="oauth oauth-email" type="button"><span>${esc(t("continueEmail"))}</span></button>` +
    `<button id="signin-cancel" class="link" type="button" hidden>${esc(t("cancel"))}</button>` +
    browserHintSlot() +
    messageLine(message) +
    `<p class="terms">${esc(t("termsPrivacyConsent"))}</p>` +
    "</div></div>";
  byId("apple")?.addEventListener("click", () => void startBrowserSignIn("apple"));
  byId("google")?.addEventListener("click", () => void startBrowserSignIn("google"));
  byId("email")?.addEventListener("click", () => renderEmailLogin());
  byId("signin-cancel")?.addEventListener("click", cancelBrowserSignIns);
  wireMessageLine();
  paintBrowserSignIns();
  paintBrowserHint();
}

// Enter starts the field's action, but not while an input method is composing
// (Enter then confirms the composed text).
function onEnter(el: HTMLElement | null, action: () => void): void {
  el?.addEventListener("keydown", (ev) => {
    if (ev.key === "Enter" && !ev.isComposing) action();
  });
}

export function renderEmailLogin(): void {
  const root = app();
  if (!root) return;
  root.innerHTML =
    '<div class="login">' +
    brand() +
    '<div class="actions">' +
    `<input id="em-input" class="email-input" type="email" autocomplete="email" aria-label="${esc(t("emailPlaceholder"))}" placeholder="${esc(t("emailPlaceholder"))}">` +
    `<button id="em-send" class="oauth oauth-email" type="button"><span>${esc(t("sendCode"))}</span></button>` +
    '<div id="em-code-row" hidden>' +
    // No maxlength: a pasted code with spaces around it must be trimmed before it is cut.
    `<input id="em-code" class="email-input" type="text" inputmode="numeric" autocomplete="one-time-code" aria-label="${esc(t("codePlaceholder"))}" placeholder="${esc(t("codePlaceholder"))}">` +
    `<button id="em-verify" class="oauth oauth-email" type="button"><span>${esc(t("verifyCode"))}</span></button>` +
    "</div>" +
    '<div id="pw-row" hidden>' +
    `<input id="pw-input" class="email-input" type="password" autocomplete="current-password" aria-label="${esc(t("pwPlaceholder"))}" placeholder="${esc(t("pwPlaceholder"))}">` +
    `<button id="pw-go" class="oauth oauth-email" type="button"><span>${esc(t("pwLogin"))}</span></button>` +
    "</div>" +
    `<button id="pw-toggle" class="link" type="button">${esc(t("pwLogin"))}</button>` +
    `<button id="su-web" class="link" type="button">${esc(t("signupOnWeb"))}</button>` +
    `<button id="em-back" class="link" type="button">${esc(t("backToLogin"))}</button>` +
    messageLine("") +
    "</div></div>";

  // Password mode belongs to this render only: every new email view starts in code mode.
  let passwordMode = false;

  const setPasswordMode = (on: boolean): void => {
    passwordMode = on;
    const pwRow = byId("pw-row");
    const send = byId("em-send");
    const codeRow = byId("em-code-row");
    if (pwRow) pwRow.hidden = !on;
    if (send) send.hidden = on;
    if (codeRow) codeRow.hidden = true;
    const toggle = byId("pw-toggle");
    if (toggle) toggle.textContent = t(on ? "useCodeInstead" : "pwLogin");
    setMessage("");
    byId(on ? "pw-input" : "em-input")?.focus();
  };

  byId("em-send")?.addEventListener("click", () => void requestEmailCode());
  onEnter(byId("em-input"), () => {
    if (!passwordMode) void requestEmailCode();
  });
  byId("em-verify")?.addEventListener("click", () => void submitEmailCode());
  onEnter(byId("em-code"), () => void submitEmailCode());
  byId("em-code")?.addEventListener("input", (ev) => {
    const field = ev.currentTarget as HTMLInputElement;
    const cleaned = field.value.replace(/\s+/g, "").slice(0, 6);
    if (cleaned !== field.value) field.value = cleaned;
  });
  byId("pw-toggle")?.addEventListener("click", () => setPasswordMode(!passwordMode));
  byId("pw-go")?.addEventListener("click", () => void submitPassword());
  onEnter(byId("pw-input"), () => void submitPassword());
  byId("su-web")?.addEventListener("click", () => {
    invoke("open_signup", { locale: currentLocale() }).catch(() => setMessage(t("errOpenBrowser")));
  });
  byId("em-back")?.addEventListener("click", () => renderLogin());
  wireMessageLine();
  for (const flow of running) {
    const button = byId<HTMLButtonElement>(FLOW_BUTTON[flow]);
    if (button) button.disabled = true;
  }
  byId("em-input")?.focus();
}

function inputValue(id: string): string {
  return byId<HTMLInputElement>(id)?.value ?? "";
}

// Runs one of the email view's flows unless it already runs; its button is
// disabled meanwhile (in whichever view shows) and enabled again afterwards.
async function runFlow(flow: Flow, body: () => Promise<void>): Promise<void> {
  running.add(flow);
  const button = (): HTMLButtonElement | null => byId<HTMLButtonElement>(FLOW_BUTTON[flow]);
  const b = button();
  if (b) b.disabled = true;
  try {
    await body();
  } finally {
    running.delete(flow);
    const after = button();
    if (after) after.disabled = false;
  }
}

// A sign-in answer counts only with a non-empty session token.
function sessionOf(result: unknown): Payload & { jwt: string } {
  if (isObject(result) && typeof result["jwt"] === "string" && result["jwt"] !== "") {
    return result as Payload & { jwt: string };
  }
  throw new Error(NO_SESSION_TEXT);
}

// Hands the session to the engine; the fallbacks apply only when the service
// left the field out (an empty text is passed on as it is).
async function startEngine(session: Payload & { jwt: string }, emailFallback: string | null): Promise<void> {
  await invoke("start_engine", {
    jwt: session.jwt,
    email: session["email"] ?? emailFallback,
    name: session["name"] ?? null,
  });
}

async function startBrowserSignIn(provider: Provider): Promise<void> {
  if (attempts.has(provider)) return;
  // The launcher runs one browser sign-in at a time: a new one ends the one
  // that still waits, so the page lets go of it too.
  abandonWaitingAttempts();
  const attempt = { id: ++attemptSeq, waiting: true };
  attempts.set(provider, attempt);
  paintBrowserSignIns();
  // An abandoned attempt's answer is recognised by its number and dropped.
  const current = (): boolean => attempts.get(provider)?.id === attempt.id;
  try {
    const result = await invoke(provider === "apple" ? "apple_login" : "google_login");
    if (!current()) return;
    attempt.waiting = false;
    clearBrowserHint(provider);
    paintBrowserSignIns();
    await startEngine(sessionOf(result), null);
    attempts.delete(provider);
    reports.signedIn();
  } catch (err) {
    if (!current()) return;
    attempts.delete(provider);
    clearBrowserHint(provider);
    paintBrowserSignIns();
    if (provider === "apple" && failureText(err).includes("apple_not_configured")) {
      setMessage(t("appleNotReady"));
    } else {
      showFailure(provider === "apple" ? "appleLoginFailed" : "googleLoginFailed", err);
    }
  }
}

// Forgets every browser sign-in that still waits; returns their providers.
function abandonWaitingAttempts(): Provider[] {
  const abandoned = [...attempts.entries()].filter(([, a]) => a.waiting).map(([p]) => p);
  for (const provider of abandoned) attempts.delete(provider);
  if (abandoned.length > 0) clearBrowserHint();
  return abandoned;
}

// Cancels the browser sign-in: the launcher stops waiting and frees its
// listener, and the page forgets the attempt.
function cancelBrowserSignIns(): void {
  const abandoned = abandonWaitingAttempts();
  invoke("cancel_browser_signin").catch(() => {});
  paintBrowserSignIns();
  setMessage("");
  if (abandoned[0]) byId(abandoned[0])?.focus();
}

// The launcher's word that the browser may not have opened, for an attempt
// that still waits.
export function onBrowserHint(payload: Payload): void {
  const provider = payload["provider"];
  if (provider !== "apple" && provider !== "google") return;
  if (!attempts.get(provider)?.waiting) return;
  showBrowserHint(payload);
}

async function requestEmailCode(): Promise<void> {
  if (running.has("code")) return;
  const email = inputValue("em-input").trim();
  if (!email.includes("@")) {
    setMessage(t("errEnterEmail"));
    return;
  }
  await runFlow("code", async () => {
    try {
      await invoke("email_login_request", { email, locale: currentLocale() });
      const codeRow = byId("em-code-row");
      if (codeRow) codeRow.hidden = false;
      setMessage(t("codeSent"), { tone: "info" });
      byId("em-code")?.focus();
    } catch (err) {
      showFailure("emailLoginFailed", err);
    }
  });
}

async function submitEmailCode(): Promise<void> {
  if (running.has("verify")) return;
  const email = inputValue("em-input").trim();
  const code = inputValue("em-code").trim();
  if (!/^[0-9]{6}$/.test(code)) {
    setMessage(t("errEnterCode"));
    return;
  }
  let signedIn = false;
  await runFlow("verify", async () => {
    try {
      const result = await invoke("email_login_verify", { email, code });
      await startEngine(sessionOf(result), email);
      signedIn = true;
    } catch (err) {
      showFailure("emailLoginFailed", err);
    }
  });
  if (signedIn) reports.signedIn();
}

async function submitPassword(): Promise<void> {
  if (running.has("password")) return;
  const email = inputValue("em-input").trim();
  const password = inputValue("pw-input");
  if (!email.includes("@")) {
    setMessage(t("errEnterEmail"));
    return;
  }
  if (password === "") {
    setMessage(t("errEnterPassword"));
    return;
  }
  let signedIn = false;
  await runFlow("password", async () => {
    try {
      const result = await invoke("password_login", { email, password });
      await startEngine(sessionOf(result), email);
      signedIn = true;
    } catch (err) {
      const raw = failureText(err);
      const key = recognisedFailure(raw);
      if (raw.includes("no_account")) setMessage(t("errNoAccount"), { detail: raw });
      // Only a verdict of the service means a refused password; a failure to
      // reach it, or of the engine, is told as what it is.
      else if (key && isOutsideFailure(key)) setMessage(`${t("passwordLoginFailed")}: ${t(key)}`, { detail: raw });
      else if (key === "errNoPassword") setMessage(t(key), { detail: raw });
      else setMessage(t("errPwBadTryWeb"), { detail: raw });
    }
  });
  if (signedIn) reports.signedIn();
}
