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
// The button's flow speaks through the status screen's live region: each step,
// and the download at most once per tenth.
let announcing = false;
let announcedTenth = 0;

function announce(message: string): void {
  const live = document.getElementById("update-live");
  if (live && announcing) live.textContent = message;
}

const FAILURE_NOTICE = "update-failed";
const RETURN_NOTICE = "update-returned";

// Releases the launcher took back: the button may still offer one, saying it
// failed before.
let takenBack: string[] = [];

function isTextList(value: unknown): value is string[] {
  return Array.isArray(value) && value.every((item) => typeof item === "string");
}

// Read once at boot (which also tells the core that the page loaded): when the
// launcher went back to an earlier version, the notice says so in the page's
// language; the release kept as a way back goes to the state.
export async function showUpdateReturn(): Promise<void> {
  let status: unknown;
  try {
    status = await invoke("update_status");
  } catch {
    return;
  }
  if (typeof status !== "object" || status === null) return;
  const record = status as Record<string, unknown>;
  if (isTextList(record["takenBack"])) takenBack = record["takenBack"];
  const previous = record["previous"];
  state.previousVersion = isVersion(previous) ? previous : null;
  const notice = record["notice"];
  if (typeof notice !== "object" || notice === null) return;
  const { from, to, byHand } = notice as Record<string, unknown>;
  if (typeof from !== "string" || typeof to !== "string") return;
  showNotice(RETURN_NOTICE, {
    kind: byHand === true ? "info" : "warn",
    title: t("updateReturnedTitle"),
    body: t(byHand === true ? "updateReturnedByHand" : "updateReturned", { from, to }),
  });
}

// The button's label for an offered version.
function offerLabel(version: string): string {
  return takenBack.includes(version) ? t("updateFailedBefore", { version }) : t("update");
}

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
  button.setAttribute("aria-disabled", enabled ? "false" : "true");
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
    const tenth = Math.floor(percent / 10);
    if (tenth > announcedTenth) {
      announcedTenth = tenth;
      announce(t("downloadingPercent", { percent: tenth * 10 }));
    }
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
    await invoke("install_update", silent ? { mode: "silent" } : {});
  } finally {
    installing = false;
    cancellable = false;
    progress = null;
  }
}

// The label of a button that offers an update: on a metered connection it says
// that the update waits for another (pressing it still installs).
async function meteredOfferLabel(version: string): Promise<string> {
  if (takenBack.includes(version)) return offerLabel(version);
  let metered = false;
  try {
    metered = (await invoke("connection_metered")) === true;
  } catch {
    // Unknown counts as unmetered.
  }
  return metered ? t("updateWaitsUnmetered") : offerLabel(version);
}

export async function autoUpdate(): Promise<void> {
  if (state.updateBusy) return;
  state.updateBusy = true;
  let installed = false;
  let failed = false;
  try {
    if (isVersion(await invoke("check_update"))) {
      installed = true;
      await install(true);
    }
  } catch {
    // Nobody asked for this check; the next trigger simply tries again (the core
    // backs off from a release whose installation failed). The button says so.
    failed = installed;
  } finally {
    state.updateBusy = false;
  }
  if (failed && state.currentScreen === "status") {
    setUpdatePill(t("updateFailed"), true);
    return;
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
    const offered = await invoke("check_update");
    label = isVersion(offered) ? await meteredOfferLabel(offered) : t("latestVersion");
  } catch {
    label = t("updateCheckFailed");
  }
  // Answers may come back in any order; only the latest check, and none that
  // a running flow has overtaken, may write the button.
  if (state.updateBusy || state.updateCheckSeq !== seq) return;
  setUpdatePill(label, true);
}

// Why a flow the user started failed, kept on screen until the user closes
// it: in the page's words when the failure is a known one (the original text
// beside it), else the text itself without the "Error:" word wrapped errors carry.
export function showFailureNotice(key: string, title: string, err: unknown): void {
  const raw = failureText(err);
  const readable = readableFailure(raw);
  const body = readable.detail !== "" ? readable.text : raw.replace(/^Error:\s*/, "");
  showNotice(key, {
    kind: "error",
    title,
    body: body !== "" ? body : t("unknownError"),
    ...(readable.detail !== "" ? { mono: readable.detail } : {}),
  });
}

// Sets the button and says the same in the live region.
function step(label: string): void {
  setUpdatePill(label, false);
  announce(label);
}

export async function runUpdate(): Promise<void> {
  if (state.updateBusy) {
    if (installing && cancellable) void invoke("cancel_update").catch(() => undefined);
    return;
  }
  state.updateBusy = true;
  state.updateCheckSeq += 1;
  announcing = true;
  announcedTenth = 0;
  removeNotice(FAILURE_NOTICE);
  step(t("checkingUpdate"));
  try {
    if (!isVersion(await invoke("check_update"))) {
      step(t("latestVersion"));
    } else {
      announce(t("downloadingUpdate"));
      await install(false);
      step(t("restarting"));
    }
  } catch (err) {
    if (recognisedFailure(failureText(err)) === "updateCancelled") {
      step(t("updateCancelled"));
    } else {
      step(t("updateFailed"));
      showFailureNotice(FAILURE_NOTICE, t("updateFailed"), err);
    }
  }
  announcing = false;
  state.updateBusy = false;
  setTimeout(() => {
    document.getElementById("update")?.setAttribute("aria-disabled", "false");
    void refreshUpdateLabel();
  }, UPDATE_BUTTON_RESET_MS);
}
