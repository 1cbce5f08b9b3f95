// Which screen fills the window: the login screen while nobody is signed in,
// the status screen while someone is. login.ts and status.ts draw their own
// screen and report what happened there (a sign-in, a sign-out); only this
// module turns those reports and the engine's status into a screen change.
import type { Payload } from "./bridge";
import { flag } from "./fields";
import { translate as t } from "./i18n/locale";
import { renderLogin, setMessage } from "./login";
import { state } from "./state";
import { refreshStatus, renderStatus } from "./status";

export function showLogin(message = ""): void {
  state.currentScreen = "login";
  renderLogin(message, { signedIn: showStatus });
}

export function showStatus(): void {
  state.currentScreen = "status";
  renderStatus({
    signedOut: () => {
      state.lastStatus = null;
      showLogin();
    },
  });
}

// The engine's status decides the screen: an expired session shows the login
// screen with a word why, a session shows the status screen (drawn again when
// the language changed, else brought up to date in place), no session the
// login screen.
export function followSession(status: Payload, localeChanged: boolean): void {
  if (flag(status, "sessionExpired")) {
    if (state.currentScreen === "login") setMessage(t("sessionExpiredMsg"));
    else showLogin(t("sessionExpiredMsg"));
    return;
  }
  if (flag(status, "loggedIn")) {
    if (state.currentScreen !== "status" || localeChanged) showStatus();
    else refreshStatus();
  } else if (state.currentScreen !== "login") {
    showLogin();
  }
}
