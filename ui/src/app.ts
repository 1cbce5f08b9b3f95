// The page's spine: boot order, engine event subscriptions, timers, and the
// status handler that hands the session to screen.ts.
import { invoke, isObject, listen, setWindowTitle, type Payload } from "./bridge";
import { count, firstNonEmpty, flag, text } from "./fields";
import { paintGoBack } from "./goBack";
import { currentLocale, resolveLocale, setCurrentLocale, systemLocale, translate as t } from "./i18n/locale";
import { onBrowserHint } from "./login";
import { hideRejectModal, showNotice, showRejectModal } from "./overlays";
import { SILENT_UPDATE_INTERVAL_MS, UPDATE_LABEL_INTERVAL_MS } from "./settings";
import { state, type WorkspaceEntry } from "./state";
import { followSession, showLogin } from "./screen";
import { detachPicker, openWorkspaceMenu, refreshStatus, renderWorkspaceList } from "./status";
import { autoUpdate, onUpdateProgress, refreshUpdateLabel, showUpdateReturn } from "./update";

// The window's title and the tray's texts follow the page's language.
export function applyWindowTitle(): void {
  setWindowTitle(t("launcherTitle")).catch(() => {});
  invoke("set_tray_language", { locale: currentLocale() }).catch(() => {});
}

export function onStatus(payload: Payload): void {
  state.lastStatus = payload;
  const before = currentLocale();
  // Only a workspace's language changes the page's; a status that names none
  // (signed out, no workspace yet) keeps the language the user is reading.
  const orgLocale = text(payload, "orgLocale");
  if (orgLocale.trim() !== "") setCurrentLocale(resolveLocale(orgLocale, systemLocale()));
  const localeChanged = currentLocale() !== before;
  if (localeChanged) applyWindowTitle();

  if (flag(payload, "rejected")) {
    showRejectModal(firstNonEmpty(text(payload, "rejectReason"), t("rejectReasonDefault")));
  } else {
    hideRejectModal();
  }

  if (flag(payload, "sessionExpired")) hideRejectModal();
  followSession(payload, localeChanged);
}

function workspaceEntries(payload: Payload): WorkspaceEntry[] {
  const orgs = payload["orgs"];
  if (!Array.isArray(orgs)) return [];
  return orgs.filter(isObject).map((org) => ({
    id: text(org, "id"),
    name: text(org, "name"),
    locale: text(org, "locale"),
  }));
}

export function onOrgSelect(payload: Payload): void {
  const orgs = workspaceEntries(payload);
  if (state.currentScreen === "status" && document.getElementById("ws-combo-menu")) {
    openWorkspaceMenu();
    renderWorkspaceList(orgs);
  } else {
    state.pendingOrgs = orgs;
  }
}

export function onRootChanged(payload: Payload): void {
  if (payload["ok"] !== false) return;
  showNotice("root-changed", {
    kind: "error",
    title: t("rootChangeFailedTitle"),
    body: t("rootChangeFailedBody", { error: firstNonEmpty(text(payload, "error"), t("unknownError")) }),
  });
}

export function onConnectorActivated(payload: Payload): void {
  const ref = text(payload, "connectionRef");
  const label = text(payload, "label");
  showNotice(`connector-${firstNonEmpty(ref, label, "?")}`, {
    kind: "warn",
    title: t("connectorActivatedTitle"),
    body: t("connectorActivatedBody", { label: firstNonEmpty(label, ref, "?") }),
    ...(ref !== "" ? { mono: ref } : {}),
  });
}

export function onMirrorComplete(payload: Payload): void {
  const ref = text(payload, "connectionRef");
  if (ref === "") return;
  showNotice(`mirror-done-${ref}`, {
    kind: "info",
    title: t("mirrorCompleteTitle"),
    body: t("mirrorCompleteBody", { label: ref, tables: count(payload, "tables"), rows: count(payload, "rows") }),
  });
}

export function onSafetyNumber(payload: Payload): void {
  const number = text(payload, "safetyNumber");
  if (number === "") return;
  showNotice("safety-number", {
    kind: "warn",
    title: t("safetyNumberTitle"),
    body: t("safetyNumberBody"),
    mono: number,
  });
}

function afterPageLoad(run: () => void): void {
  if (document.readyState === "complete") run();
  else window.addEventListener("load", () => setTimeout(run, 0), { once: true });
}

// Starts the page. Everything here runs in one go, before any event, timer
// tick or command answer is handled. The returned function undoes the hooks
// and timers, for a host that tears the page down without unloading it.
export function boot(): () => void {
  // Until the engine names a workspace language, the page speaks the system's.
  setCurrentLocale(systemLocale());
  const labelTimer = setInterval(() => {
    if (state.currentScreen === "status") void refreshUpdateLabel();
  }, UPDATE_LABEL_INTERVAL_MS);
  const onFocus = (): void => {
    if (state.currentScreen === "status") void refreshUpdateLabel();
  };
  window.addEventListener("focus", onFocus);

  const subscriptions: Promise<() => void>[] = [
    listen("engine-status", onStatus),
    listen("engine-org-select", onOrgSelect),
    listen("engine-self-update", () => void autoUpdate()),
    listen("engine-root-changed", onRootChanged),
    listen("engine-connector-activated", onConnectorActivated),
    listen("engine-mirror-complete", onMirrorComplete),
    listen("engine-safety-number", onSafetyNumber),
    listen("update-progress", onUpdateProgress),
    listen("signin-browser-hint", onBrowserHint),
  ];
  for (const sub of subscriptions) sub.catch(() => {});

  // A status screen already shown offers the way back once the core has told.
  void showUpdateReturn().then(paintGoBack);
  // Nobody waits for the first silent check, so it starts once the page has loaded: the
  // first paint never shares the machine with its connection.
  let booted = true;
  afterPageLoad(() => {
    if (booted) void autoUpdate();
  });
  const silentTimer = setInterval(() => void autoUpdate(), SILENT_UPDATE_INTERVAL_MS);

  invoke("app_version").then(
    (version) => {
      if (typeof version !== "string") return;
      state.appVersion = version;
      if (state.currentScreen === "status") refreshStatus();
    },
    () => {},
  );

  applyWindowTitle();
  showLogin();

  return () => {
    booted = false;
    clearInterval(labelTimer);
    clearInterval(silentTimer);
    window.removeEventListener("focus", onFocus);
    detachPicker();
    for (const sub of subscriptions) sub.then((stop) => stop(), () => {});
  };
}
