// The status screen of a signed-in user: root folder, update button, the way
// back to the previous release when one is kept, and the footer with the
// workspace picker, account, sign-out link and version.
import { invoke } from "./bridge";
import { escapeHtml as esc } from "./escape";
import { firstNonEmpty, text } from "./fields";
import { attachGoBack, goBackMarkup } from "./goBack";
import { CHEVRON_DOWN } from "./icons";
import { translate as t } from "./i18n/locale";
import { state, type WorkspaceEntry } from "./state";
import { refreshUpdateLabel, runUpdate } from "./update";

function byId<T extends HTMLElement>(id: string): T | null {
  return document.getElementById(id) as T | null;
}

// What the status screen reports to whoever shows it.
export interface StatusReports {
  signedOut: () => void;
}
let reports: StatusReports = { signedOut: () => {} };

export function renderStatus(withReports?: StatusReports): void {
  if (withReports) reports = withReports;
  const root = byId("app");
  if (!root) return;
  root.innerHTML =
    '<div class="launcher">' +
    '<h1 class="logo"><img src="/Logo_Varnel.svg" alt="VARNEL"></h1>' +
    '<button id="dbloc" class="dbloc" type="button">' +
    `<div class="dbloc-label">${esc(t("dbRootLabel"))}</div>` +
    '<div id="ws-path" class="dbloc-path" title=""></div>' +
    "</button>" +
    // Unavailable is aria-disabled, not disabled, so the button keeps the focus
    // through its own flow; the live region tells how that flow goes.
    `<button id="update" class="pill" type="button" aria-disabled="true" title="${esc(t("checkingUpdate"))}">${esc(t("checkingUpdate"))}</button>` +
    '<div id="update-live" class="visually-hidden" role="status" aria-live="polite"></div>' +
    goBackMarkup() +
    '<div class="foot">' +
    '<div id="ws-combo" class="ws-combo">' +
    `<button id="wsbtn" class="ws-combo-btn" type="button" aria-haspopup="listbox" aria-expanded="false" title="${esc(t("workspaceSelectTitle"))}">` +
    `<span id="ws-combo-name" class="ws-combo-name">${esc(t("workspacePlaceholder"))}</span>${CHEVRON_DOWN}` +
    "</button>" +
    `<div id="ws-combo-menu" class="ws-combo-menu" role="listbox" aria-label="${esc(t("workspaceSelectTitle"))}" hidden></div>` +
    "</div>" +
    '<div id="account" class="account">-</div>' +
    `<button id="logout" class="link" type="button">${esc(t("logout"))}</button>` +
    '<div id="ver" class="ver"></div>' +
    "</div></div>";

  // A new screen starts with its picker closed, so the old outside-click hook goes.
  document.removeEventListener("click", closeMenuOnOutsideClick);
  byId("dbloc")?.addEventListener("click", openRootFolder);
  byId("update")?.addEventListener("click", (ev) => {
    if ((ev.currentTarget as HTMLElement).getAttribute("aria-disabled") !== "true") void runUpdate();
  });
  byId("wsbtn")?.addEventListener("click", (ev) => {
    ev.stopPropagation();
    // A click made with Enter or Space carries no pointer detail.
    toggleWorkspaceMenu(ev.detail === 0);
  });
  byId("ws-combo")?.addEventListener("keydown", onPickerKey);
  byId("ws-combo")?.addEventListener("focusout", (ev) => {
    const to = ev.relatedTarget;
    if (to instanceof Node && !byId("ws-combo")?.contains(to) && !menu()?.hidden) closeWorkspaceMenu();
  });
  byId("logout")?.addEventListener("click", () => void signOut());
  attachGoBack();

  refreshStatus();
  refreshUpdateLabel();
  if (state.pendingOrgs) {
    const orgs = state.pendingOrgs;
    openWorkspaceMenu();
    renderWorkspaceList(orgs);
    state.pendingOrgs = null;
  }
}

// Updates the texts in place; the picker and the update button keep their state.
export function refreshStatus(): void {
  const status = state.lastStatus;
  if (state.currentScreen !== "status" || !status) return;
  const account = byId("account");
  if (account) account.textContent = firstNonEmpty(text(status, "email"), text(status, "name"), "-");
  const ver = byId("ver");
  if (ver) ver.textContent = state.appVersion !== "" && state.appVersion !== "?" ? `v${state.appVersion}` : "";
  const root = text(status, "root");
  const path = byId("ws-path");
  if (path) {
    path.textContent = root !== "" ? root : "—";
    path.title = root;
  }
  const name = byId("ws-combo-name");
  if (name) name.textContent = firstNonEmpty(text(status, "orgName"), t("workspacePlaceholder"));
  const button = byId("wsbtn");
  if (button) button.title = t("workspaceSelectTitle");
}

function menu(): HTMLElement | null {
  return byId("ws-combo-menu");
}

function setMenuLine(el: HTMLElement, message: string): void {
  el.innerHTML = `<div class="ws-combo-loading">${esc(message)}</div>`;
}

// Set while the picker was opened from the keyboard: the list, once it
// arrives, takes the focus so the arrow keys can walk it.
let keyboardOpened = false;

function toggleWorkspaceMenu(fromKeyboard = false): void {
  const el = menu();
  if (!el) return;
  if (el.hidden) {
    keyboardOpened = fromKeyboard;
    loadWorkspaceMenu();
  } else {
    closeWorkspaceMenu();
  }
}

function items(): HTMLButtonElement[] {
  return [...(menu()?.querySelectorAll<HTMLButtonElement>(".ws-combo-item") ?? [])];
}

function focusItem(which: "selected" | "first" | "last" | 1 | -1): void {
  const list = items();
  if (list.length === 0) return;
  const at = list.indexOf(document.activeElement as HTMLButtonElement);
  let index: number;
  if (which === "first") index = 0;
  else if (which === "last") index = list.length - 1;
  else if (which === "selected") index = Math.max(0, list.findIndex((i) => i.getAttribute("aria-selected") === "true"));
  else index = at < 0 ? (which === 1 ? 0 : list.length - 1) : (at + which + list.length) % list.length;
  list[index]?.focus();
}

// The picker from the keyboard: arrows open it and walk the list, Home and End
// jump, Escape closes it and returns to the button; Enter is the buttons' own.
function onPickerKey(ev: KeyboardEvent): void {
  const el = menu();
  if (!el) return;
  const open = !el.hidden;
  const onButton = ev.target === byId("wsbtn");
  switch (ev.key) {
    case "ArrowDown":
    case "ArrowUp":
      ev.preventDefault();
      if (!open) {
        keyboardOpened = true;
        loadWorkspaceMenu();
      } else if (onButton) {
        focusItem("selected");
      } else {
        focusItem(ev.key === "ArrowDown" ? 1 : -1);
      }
      break;
    case "Home":
    case "End":
      if (open && !onButton) {
        ev.preventDefault();
        focusItem(ev.key === "Home" ? "first" : "last");
      }
      break;
    case "Escape":
      if (open) {
        ev.preventDefault();
        closeWorkspaceMenu();
        byId("wsbtn")?.focus();
      }
      break;
  }
}

function loadWorkspaceMenu(): void {
  const el = menu();
  if (!el) return;
  setMenuLine(el, t("loadingEllipsis"));
  el.hidden = false;
  setWorkspaceMenuOpen(true);
  // The list itself arrives later as an engine event.
  invoke("list_orgs").catch(() => {
    if (el.isConnected && !el.hidden) setMenuLine(el, t("comboLoadFailed"));
  });
  registerOutsideClickSoon();
}

export function openWorkspaceMenu(): void {
  const el = menu();
  if (!el) return;
  el.hidden = false;
  setWorkspaceMenuOpen(true);
  registerOutsideClickSoon();
}

function closeWorkspaceMenu(): void {
  const el = menu();
  keyboardOpened = false;
  // Focus inside a menu about to hide goes back to the button that opened it.
  if (el && el.contains(document.activeElement)) byId("wsbtn")?.focus();
  if (el) el.hidden = true;
  setWorkspaceMenuOpen(false);
  document.removeEventListener("click", closeMenuOnOutsideClick);
}

function setWorkspaceMenuOpen(open: boolean): void {
  byId("ws-combo")?.classList.toggle("open", open);
  byId("wsbtn")?.setAttribute("aria-expanded", open ? "true" : "false");
}

// Registered only after the click that opened the menu has finished its way
// through the document, so that click cannot close the menu again at once.
function registerOutsideClickSoon(): void {
  setTimeout(() => document.addEventListener("click", closeMenuOnOutsideClick), 0);
}

function closeMenuOnOutsideClick(ev: MouseEvent): void {
  const combo = byId("ws-combo");
  const target = ev.target instanceof Node ? ev.target : null;
  if (!combo || !target || !combo.contains(target)) closeWorkspaceMenu();
}

export function renderWorkspaceList(orgs: readonly WorkspaceEntry[] | null | undefined): void {
  const el = menu();
  if (!el) return;
  const focusInside = el.contains(document.activeElement);
  if (!orgs || orgs.length === 0) {
    setMenuLine(el, t("noWorkspaces"));
    return;
  }
  const currentId = text(state.lastStatus, "orgId");
  el.innerHTML = orgs
    .map(
      (org) =>
        `<button class="ws-combo-item${org.id === currentId ? " active" : ""}" role="option" type="button" tabindex="-1"` +
        ` aria-selected="${org.id === currentId ? "true" : "false"}"` +
        ` data-org-id="${esc(org.id)}" data-org-name="${esc(org.name)}" data-org-locale="${esc(org.locale)}">` +
        `${esc(org.name)}</button>`,
    )
    .join("");
  for (const item of el.querySelectorAll<HTMLButtonElement>(".ws-combo-item")) {
    item.addEventListener("click", (ev) => {
      ev.stopPropagation();
      chooseWorkspace(item);
    });
  }
  el.hidden = false;
  setWorkspaceMenuOpen(true);
  if (keyboardOpened || focusInside) focusItem("selected");
}

function chooseWorkspace(item: HTMLButtonElement): void {
  const orgId = item.dataset["orgId"] ?? "";
  const orgName = item.dataset["orgName"] ?? "";
  const locale = item.dataset["orgLocale"] ?? "";
  closeWorkspaceMenu();
  // Shown at once; the engine's next status confirms or replaces it.
  const name = byId("ws-combo-name");
  if (name) name.textContent = orgName;
  invoke("select_org", { orgId, orgName, orgLocale: locale === "" ? null : locale }).catch(() => {});
}

function openRootFolder(): void {
  const root = text(state.lastStatus, "root");
  if (root === "") return;
  invoke("open_folder", { path: root }).catch(() => {});
}

async function signOut(): Promise<void> {
  try {
    await invoke("engine_logout");
  } catch {
    // Signing out locally must not depend on the engine being there.
  }
  reports.signedOut();
}

// Removes the document hook of an open picker; used when the page shuts down.
export function detachPicker(): void {
  document.removeEventListener("click", closeMenuOnOutsideClick);
}
