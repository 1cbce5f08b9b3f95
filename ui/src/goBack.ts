// The way back on the status screen: while the core keeps the release that the
// last self-update replaced, a modest control under the update button offers
// it. The launcher restarts as that release, so the control asks in place
// first; the core's go_back_update then ends this process when it succeeds.
import { invoke } from "./bridge";
import { recognisedFailure } from "./errors";
import { escapeHtml as esc } from "./escape";
import { failureText } from "./fields";
import { translate as t } from "./i18n/locale";
import { removeNotice, showNotice } from "./overlays";
import { state } from "./state";
import { refreshUpdateLabel, showFailureNotice } from "./update";

const FAILURE_NOTICE = "go-back-failed";

// The release being gone back to while the core does it; it stays set once the
// core has answered, since the process is about to be replaced.
let goingBackTo: string | null = null;
// Whether the question shows in place of the control.
let asking = false;

function byId<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// The markup of the way back, hidden until there is one.
export function goBackMarkup(): string {
  return (
    '<div id="goback" class="goback" hidden>' +
    '<button id="goback-btn" class="link goback-btn" type="button" aria-disabled="false"></button>' +
    '<div id="goback-confirm" class="goback-confirm" role="group" aria-labelledby="goback-question" hidden>' +
    '<p id="goback-question" class="goback-question"></p>' +
    '<div class="goback-actions">' +
    `<button id="goback-yes" class="goback-yes" type="button">${esc(t("goBackRestart"))}</button>` +
    `<button id="goback-no" class="link" type="button">${esc(t("cancel"))}</button>` +
    "</div></div>" +
    '<div id="goback-live" class="visually-hidden" role="status" aria-live="polite"></div>' +
    "</div>"
  );
}

// Hooks up a freshly drawn way back; a new screen starts with the question closed.
export function attachGoBack(): void {
  asking = false;
  byId("goback-btn")?.addEventListener("click", (ev) => {
    if ((ev.currentTarget as HTMLElement).getAttribute("aria-disabled") !== "true") ask();
  });
  byId("goback-yes")?.addEventListener("click", () => void goBack());
  byId("goback-no")?.addEventListener("click", () => closeQuestion());
  byId("goback-confirm")?.addEventListener("keydown", (ev) => {
    if (ev.key !== "Escape") return;
    ev.preventDefault();
    closeQuestion();
  });
  paintGoBack();
}

// Brings the way back in line with what the core told and what runs now.
export function paintGoBack(): void {
  const box = byId("goback");
  const button = byId("goback-btn");
  const confirm = byId("goback-confirm");
  const question = byId("goback-question");
  if (!box || !button || !confirm || !question) return;
  const version = goingBackTo ?? state.previousVersion;
  if (version === null) {
    asking = false;
    // A control that goes away hands its focus to the update button.
    if (box.contains(document.activeElement)) byId("update")?.focus();
    box.hidden = true;
    return;
  }
  box.hidden = false;
  button.textContent = t(goingBackTo !== null ? "goingBack" : "goBackVersion", { version });
  button.setAttribute("aria-disabled", goingBackTo !== null ? "true" : "false");
  button.hidden = asking;
  confirm.hidden = !asking;
  question.textContent = t("goBackConfirm", { version });
}

function say(message: string): void {
  const live = byId("goback-live");
  if (live) live.textContent = message;
}

function ask(): void {
  if (goingBackTo !== null || state.previousVersion === null) return;
  asking = true;
  paintGoBack();
  // The safe answer takes the focus, so a second key press cannot restart the launcher.
  byId("goback-no")?.focus();
}

function closeQuestion(): void {
  asking = false;
  paintGoBack();
  byId("goback-btn")?.focus();
}

async function goBack(): Promise<void> {
  const version = state.previousVersion;
  if (goingBackTo !== null || version === null) return;
  asking = false;
  removeNotice(FAILURE_NOTICE);
  // The update flows and the way back would exchange the same bundles.
  if (state.updateBusy) {
    paintGoBack();
    byId("goback-btn")?.focus();
    showNotice(FAILURE_NOTICE, { kind: "warn", title: t("goBackFailed", { version }), body: t("goBackWaitsForUpdate") });
    return;
  }
  goingBackTo = version;
  // Holds the update flows, and keeps a label check under way from giving the
  // update button back meanwhile.
  state.updateBusy = true;
  state.updateCheckSeq += 1;
  byId("update")?.setAttribute("aria-disabled", "true");
  paintGoBack();
  byId("goback-btn")?.focus();
  say(t("goingBack", { version }));
  try {
    await invoke("go_back_update");
    // The previous release is starting and this process ends.
    return;
  } catch (err) {
    goingBackTo = null;
    state.updateBusy = false;
    // The core keeps nothing to go back to any more: the control goes.
    if (recognisedFailure(failureText(err)) === "noPreviousVersion") state.previousVersion = null;
    say("");
    showFailureNotice(FAILURE_NOTICE, t("goBackFailed", { version }), err);
  }
  paintGoBack();
  if (state.currentScreen === "status") void refreshUpdateLabel();
}
