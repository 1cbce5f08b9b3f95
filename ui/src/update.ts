// Keeping the launcher current: the silent flow (start, timer, engine request),
// the update button's label check and the button's own flow.
import { invoke, type Payload } from "./bridge";
import { readableFailure, recognisedFailure } from "./errors";
import { failureText } from "./fields";
import { currentLocale, translate as t } from "./i18n/locale";
import { removeNotice, showNotice } from "./overlays";
import { UPDATE_BUTTON_RESET_MS } from "./settings";
import { state } from "./state";

// An installation under way (of either flow) and the download progress the
// core has reported for it, if any. The button's own download can be cancelled
// by pressing the button again.
let installing = false;
let cancellable = false;
let progress: { received: number; total: number | null } | null = null;

const FAILURE_NOTICE = "update-failed";

function isVersion(answer: unknown): answer is string {
  return typeof answer === "string" && answer !== "";
}

// Sets the button's text (also its tooltip, so nothing of it is ever out of
// reach) and state; `fill` is the share of the download done, in percent.
export function setUpdatePill(label: string, enabled: boolean, fill: number | null = null): void {
  const button = document.getElementById("update") as HTMLButtonElement | null;
  if (!button) return;
  button.textContent = label;
  button.title = label;
  button.disabled = !enabled;
  button.classList.toggle("pill-progress", fill !== null);
  if (fill === null) button.style.removeProperty("--progress");
  else button.style.setProperty("--progress", `${fill}%`);
}

function megabytes(bytes: number): string {
  const lang = document.documentElement.lang || currentLocale();
  return new Intl.NumberFormat(lang, { minimumFractionDigits: 1, maximumFractionDigits: 1 }).format(bytes / 1_000_000);
}

// The button during an installation: the plain "downloading" text until the
// core reports progress, then a percentage, or the amount when the size is unknown.
function paintInstalling(): void {
  if (!progress) {
    setUpdatePill(t("downloadingUpdate"), cancellable);
  } else if (progress.total !== null) {
    const percent = Math.min(100, Math.max(0, Math.floor((progress.received * 100) / progress.total)));
    setUpdatePill(t("downloadingPercent", { percent }), cancellable, percent);
  } else {
    setUpdatePill(t("downloadingAmount", { size: megabytes(progress.received) }), cancellable);
  }
}

export function onUpdateProgress(payload: Payload): void {
  if (!installing) return;
  const received = payload["received"];
  const total = payload["total"];
  if (typeof received !== "number" || !Number.isFinite(received) || received < 0) return;
  const known = typeof total === "number" && Number.isFinite(total) && total > 0;
  progress = { received, total: known ? total : null };
  paintInstalling();
}

// The silent flow's installation waits for an unmetered connection (the core
// refuses it there); the button's installs on any connection and can be cancelled.
async function install(silent: boolean): Promise<void> {
  installing = true;
  cancellable = !silent;
  progress = null;
  paintInstalling();
  try {
    await invoke("install_update", silent ? { trigger: "silent" } : {});
  } finally {
    installing = false;
    cancellable = false;
    progress = null;
  }
}

// The label of a button that offers an update: on a metered connection it says
// that the update waits for another (pressing it still installs).
async function offerLabel(): Promise<string> {
  let metered = false;
  try {
    metered = (await invoke("connection_metered")) === true;
  } catch {
    // Unknown counts as unmetered.
  }
  return t(metered ? "updateWaitsUnmetered" : "update");
}

export async function autoUpdate(): Promise<void> {
  if (state.updateBusy) return;
  state.updateBusy = true;
  let installed = false;
  try {
    if (isVersion(await invoke("check_update"))) {
      installed = true;
      await install(true);
    }
  } catch {
    // Nobody asked for this check; the next trigger simply tries again.
  } finally {
    state.updateBusy = false;
  }
  // The installation held the button; give it back with its real state.
  if (installed && state.currentScreen === "status") void refreshUpdateLabel();
}

export async function refreshUpdateLabel(): Promise<void> {
  if (state.updateBusy) {
    // A screen rendered during an installation shows it at once.
    if (installing) paintInstalling();
    return;
  }
  const seq = ++state.updateCheckSeq;
  let label: string;
  try {
    label = isVersion(await invoke("check_update")) ? await offerLabel() : t("latestVersion");
  } catch {
    label = t("updateCheckFailed");
  }
  // Answers may come back in any order; only the latest check, and none that
  // a running flow has overtaken, may write the button.
  if (state.updateBusy || state.updateCheckSeq !== seq) return;
  setUpdatePill(label, true);
}

// Why the button's flow failed, kept on screen until the user closes it: in
// the page's words when the failure is a known one (the original text beside
// it), else the text itself without the "Error:" word wrapped errors carry.
function showUpdateFailure(err: unknown): void {
  const raw = failureText(err);
  const readable = readableFailure(raw);
  const body = readable.detail !== "" ? readable.text : raw.replace(/^Error:\s*/, "");
  showNotice(FAILURE_NOTICE, {
    kind: "error",
    title: t("updateFailed"),
    body: body !== "" ? body : t("unknownError"),
    ...(readable.detail !== "" ? { mono: readable.detail } : {}),
  });
}

export async function runUpdate(): Promise<void> {
  if (state.updateBusy) {
    if (installing && cancellable) void invoke("cancel_update").catch(() => undefined);
    return;
  }
  state.updateBusy = true;
  state.updateCheckSeq += 1;
  removeNotice(FAILURE_NOTICE);
  setUpdatePill(t("checkingUpdate"), false);
  try {
    if (!isVersion(await invoke("check_update"))) {
      setUpdatePill(t("latestVersion"), false);
    } else {
      await install(false);
      setUpdatePill(t("restarting"), false);
    }
  } catch (err) {
    if (recognisedFailure(failureText(err)) === "updateCancelled") {
      setUpdatePill(t("updateCancelled"), false);
    } else {
      setUpdatePill(t("updateFailed"), false);
      showUpdateFailure(err);
    }
  }
  state.updateBusy = false;
  setTimeout(() => {
    const button = document.getElementById("update") as HTMLButtonElement | null;
    if (button) button.disabled = false;
    void refreshUpdateLabel();
  }, UPDATE_BUTTON_RESET_MS);
}
