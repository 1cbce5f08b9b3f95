// The login screen: the main view (Apple, Google, email) and the email view
// (code or password). Every successful sign-in hands its token to the engine
// and shows the status screen.
import { invoke, isObject, type Payload } from "./bridge";
import { escapeHtml as esc } from "./escape";
import { failureText } from "./fields";
import { APPLE_MARK, GOOGLE_MARK } from "./icons";
import { currentLocale, translate as t } from "./i18n/locale";
import { renderStatus } from "./status";
import { state } from "./state";

function app(): HTMLElement | null {
  return document.getElementById("app");
}

function byId<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

function brand(): string {
  return '<div class="brand"><img src="/Logo_Varnel.svg" alt="VARNEL"></div>';
}

// Sets the message line of whichever login view is showing; a flow that ends
// after its view was replaced writes into the new view's line, or nowhere.
export function setMessage(message: string): void {
  const msg = byId("msg");
  if (msg) msg.textContent = message;
}

export function renderLogin(message = ""): void {
  state.currentScreen = "login";
  const root = app();
  if (!root) return;
  root.innerHTML =
    '<div class="login">' +
    brand() +
    '<div class="actions">' +
    `<button id="apple" class="oauth oauth-apple" type="button">${APPLE_MARK}<span>${esc(t("continueApple"))}</span></button>` +
    `<button id="google" class="oauth oauth-google" type="button">${GOOGLE_MARK}<span>${esc(t("continueGoogle"))}</span></button>` +
    `<button id="email" class="oauth oauth-email" type="button"><span>${esc(t("continueEmail"))}</span></button>` +
    `<div id="msg" class="msg-line">${esc(message)}</div>` +
    `<p class="terms">${esc(t("termsPrivacyConsent"))}</p>` +
    "</div></div>";
  byId("apple")?.addEventListener("click", () => void startBrowserSignIn("apple"));
  byId("google")?.addEventListener("click", () => void startBrowserSignIn("google"));
  byId("email")?.addEventListener("click", () => renderEmailLogin());
}

export function renderEmailLogin(): void {
  state.currentScreen = "login";
  const root = app();
  if (!root) return;
  root.innerHTML =
    '<div class="login">' +
    brand() +
    '<div class="actions">' +
    `<input id="em-input" class="email-input" type="email" autocomplete="email" placeholder="${esc(t("emailPlaceholder"))}">` +
    `<button id="em-send" class="oauth oauth-email" type="button"><span>${esc(t("sendCode"))}</span></button>` +
    '<div id="em-code-row" hidden>' +
    `<input id="em-code" class="email-input" type="text" inputmode="numeric" maxlength="6" placeholder="${esc(t("codePlaceholder"))}">` +
    `<button id="em-verify" class="oauth oauth-email" type="button"><span>${esc(t("verifyCode"))}</span></button>` +
    "</div>" +
    '<div id="pw-row" hidden>' +
    `<input id="pw-input" class="email-input" type="password" autocomplete="current-password" placeholder="${esc(t("pwPlaceholder"))}">` +
    `<button id="pw-go" class="oauth oauth-email" type="button"><span>${esc(t("pwLogin"))}</span></button>` +
    "</div>" +
    `<button id="pw-toggle" class="link" type="button">${esc(t("pwLogin"))}</button>` +
    `<button id="su-web" class="link" type="button">${esc(t("signupOnWeb"))}</button>` +
    `<button id="em-back" class="link" type="button">${esc(t("backToLogin"))}</button>` +
    '<div id="msg" class="msg-line"></div>' +
    "</div></div>";

  // Password mode belongs to this render only: every new email view starts in code mode.
  let passwordMode = false;
  const onEnter = (el: HTMLElement | null, action: () => void): void => {
    el?.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter") action();
    });
  };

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
  byId("pw-toggle")?.addEventListener("click", () => setPasswordMode(!passwordMode));
  byId("pw-go")?.addEventListener("click", () => void submitPassword());
  onEnter(byId("pw-input"), () => void submitPassword());
  byId("su-web")?.addEventListener("click", () => {
    invoke("open_signup", { locale: currentLocale() }).catch(() => setMessage(t("errOpenBrowser")));
  });
  byId("em-back")?.addEventListener("click", () => renderLogin());
}

function inputValue(id: string): string {
  return byId<HTMLInputElement>(id)?.value ?? "";
}

// A sign-in answer counts only with a non-empty session token.
function sessionOf(result: unknown, missingTokenText: string): Payload & { jwt: string } {
  if (isObject(result) && typeof result["jwt"] === "string" && result["jwt"] !== "") {
    return result as Payload & { jwt: string };
  }
  throw new Error(missingTokenText);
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

async function startBrowserSignIn(provider: "apple" | "google"): Promise<void> {
  const button = byId<HTMLButtonElement>(provider);
  if (!button) return;
  const saved = button.innerHTML;
  button.disabled = true;
  button.innerHTML = `<span>${esc(t("signingInBrowser"))}</span>`;
  try {
    const result = await invoke(provider === "apple" ? "apple_login" : "google_login");
    await startEngine(sessionOf(result, "세션 토큰을 받지 못했습니다."), null);
    renderStatus();
  } catch (err) {
    button.disabled = false;
    button.innerHTML = saved;
    const why = failureText(err);
    if (provider === "apple" && why.includes("apple_not_configured")) {
      setMessage(t("appleNotReady"));
    } else {
      setMessage(`${t(provider === "apple" ? "appleLoginFailed" : "googleLoginFailed")}: ${why}`);
    }
  }
}

async function requestEmailCode(): Promise<void> {
  const email = inputValue("em-input").trim();
  if (!email.includes("@")) {
    setMessage(t("emailPlaceholder"));
    return;
  }
  const send = byId<HTMLButtonElement>("em-send");
  if (send) send.disabled = true;
  try {
    await invoke("email_login_request", { email, locale: currentLocale() });
    const codeRow = byId("em-code-row");
    if (codeRow) codeRow.hidden = false;
    setMessage(t("codeSent"));
    byId("em-code")?.focus();
  } catch (err) {
    setMessage(`${t("emailLoginFailed")}: ${failureText(err)}`);
  } finally {
    if (send) send.disabled = false;
  }
}

async function submitEmailCode(): Promise<void> {
  const email = inputValue("em-input").trim();
  const code = inputValue("em-code").trim();
  if (!/^[0-9]{6}$/.test(code)) {
    setMessage(t("codePlaceholder"));
    return;
  }
  const verify = byId<HTMLButtonElement>("em-verify");
  if (verify) verify.disabled = true;
  try {
    const result = await invoke("email_login_verify", { email, code });
    await startEngine(sessionOf(result, "no jwt"), email);
    renderStatus();
  } catch (err) {
    if (verify) verify.disabled = false;
    setMessage(`${t("emailLoginFailed")}: ${failureText(err)}`);
  }
}

async function submitPassword(): Promise<void> {
  const email = inputValue("em-input").trim();
  const password = inputValue("pw-input");
  if (!email.includes("@")) {
    setMessage(t("emailPlaceholder"));
    return;
  }
  if (password === "") {
    setMessage(t("pwPlaceholder"));
    return;
  }
  const go = byId<HTMLButtonElement>("pw-go");
  if (go) go.disabled = true;
  try {
    const result = await invoke("password_login", { email, password });
    await startEngine(sessionOf(result, "no jwt"), email);
    renderStatus();
  } catch (err) {
    if (go) go.disabled = false;
    setMessage(t(failureText(err).includes("no_account") ? "errNoAccount" : "errPwBadTryWeb"));
  }
}
