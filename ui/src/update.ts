// Keeping the launcher current: the silent flow (start, timer, engine request),
// the update button's label check and the button's own flow.
import { invoke } from "./bridge";
import { failureText } from "./fields";
import { translate as t } from "./i18n/locale";
import { UPDATE_BUTTON_RESET_MS, UPDATE_REASON_MAX_CHARS } from "./settings";
import { state } from "./state";

function isVersion(answer: unknown): answer is string {
  return typeof answer === "string" && answer !== "";
}

export function setUpdatePill(label: string, enabled: boolean): void {
  const button = document.getElementById("update") as HTMLButtonElement | null;
  if (!button) return;
  button.textContent = label;
  button.disabled = !enabled;
}

export async function autoUpdate(): Promise<void> {
  if (state.updateBusy) return;
  state.updateBusy = true;
  try {
    if (isVersion(await invoke("check_update"))) await invoke("install_update");
  } catch {
    // Nobody asked for this check; the next trigger simply tries again.
  } finally {
    state.updateBusy = false;
  }
}

export async function refreshUpdateLabel(): Promise<void> {
  if (state.updateBusy) return;
  const seq = ++state.updateCheckSeq;
  let label: string;
  try {
    label = t(isVersion(await invoke("check_update")) ? "update" : "latestVersion");
  } catch {
    label = t("updateCheckFailed");
  }
  // Answers may come back in any order; only the latest check, and none that
  // a running flow has overtaken, may write the button.
  if (state.updateBusy || state.updateCheckSeq !== seq) return;
  setUpdatePill(label, true);
}

// The reason shown after the failure prefix: without the "Error:" word that
// wrapped errors carry, and short enough for the button.
export function updateFailureReason(err: unknown): string {
  const bare = failureText(err).replace(/^Error:\s*/, "");
  return Array.from(bare).slice(0, UPDATE_REASON_MAX_CHARS).join("");
}

export async function runUpdate(): Promise<void> {
  if (state.updateBusy) return;
  state.updateBusy = true;
  state.updateCheckSeq += 1;
  setUpdatePill(t("checkingUpdate"), false);
  try {
    if (!isVersion(await invoke("check_update"))) {
      setUpdatePill(t("latestVersion"), false);
    } else {
      setUpdatePill(t("downloadingUpdate"), false);
      await invoke("install_update");
      setUpdatePill(t("restarting"), false);
    }
  } catch (err) {
    const reason = updateFailureReason(err);
    setUpdatePill(reason === "" ? t("updateFailed") : `${t("updateFailed")}: ${reason}`, false);
  }
  state.updateBusy = false;
  setTimeout(() => {
    const button = document.getElementById("update") as HTMLButtonElement | null;
    if (button) button.disabled = false;
    void refreshUpdateLabel();
  }, UPDATE_BUTTON_RESET_MS);
}
