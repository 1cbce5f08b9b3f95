// The login screen's help when a browser sign-in's browser does not seem to
// have opened (the opener failed, or no redirect came after a while): it says
// so and offers the sign-in address for copying into a browser by hand. The
// address stays valid while the native side waits for that attempt.
import type { Payload } from "./bridge";
import { escapeHtml as esc } from "./escape";
import { text } from "./fields";
import { translate as t } from "./i18n/locale";

export type HintProvider = "apple" | "google";

interface Hint {
  provider: HintProvider;
  address: string;
  openFailed: boolean;
  // How the last copy went: not tried, done, or left to the user.
  copy: "idle" | "copied" | "manual";
}

let hint: Hint | null = null;

// The provider a hint payload is about; null when it is not one the page knows
// or carries no web address to offer.
export function hintProvider(payload: Payload): HintProvider | null {
  const provider = text(payload, "provider");
  if (provider !== "apple" && provider !== "google") return null;
  return /^https?:\/\/\S+$/.test(text(payload, "address")) ? provider : null;
}

export function showBrowserHint(payload: Payload): void {
  const provider = hintProvider(payload);
  if (!provider) return;
  hint = {
    provider,
    address: text(payload, "address"),
    openFailed: text(payload, "reason") === "open_failed",
    copy: "idle",
  };
  paintBrowserHint();
}

// Forgets the hint of `provider`'s attempt (any attempt when none is named).
export function clearBrowserHint(provider?: HintProvider): void {
  if (!hint || (provider && hint.provider !== provider)) return;
  hint = null;
  paintBrowserHint();
}

// Where the hint shows in the login view.
export function browserHintSlot(): string {
  return '<div id="browser-hint" class="browser-hint" hidden></div>';
}

export function paintBrowserHint(): void {
  const slot = document.getElementById("browser-hint");
  if (!slot) return;
  if (!hint) {
    slot.hidden = true;
    slot.innerHTML = "";
    return;
  }
  const current = hint;
  const said = current.openFailed ? t("browserNotOpened") : t("browserNoRequest");
  const after =
    current.copy === "copied"
      ? `<p class="browser-hint-note" role="status">${esc(t("signInAddressCopied"))}</p>`
      : current.copy === "manual"
        ? `<p class="browser-hint-note" role="status">${esc(t("copyAddressByHand"))}</p>` +
          `<input id="browser-hint-address" class="browser-hint-address" type="text" readonly aria-label="${esc(t("signInAddressLabel"))}" value="${esc(current.address)}">`
        : "";
  slot.innerHTML =
    `<p class="browser-hint-text">${esc(said)}</p>` +
    `<button id="browser-hint-copy" class="link" type="button">${esc(t("copySignInAddress"))}</button>` +
    after;
  slot.hidden = false;
  document.getElementById("browser-hint-copy")?.addEventListener("click", () => void copyAddress(current));
  const field = document.getElementById("browser-hint-address") as HTMLInputElement | null;
  if (field && current.copy === "manual") {
    field.focus();
    field.select();
  }
}

// The clipboard, when the web view grants it; otherwise the address is shown
// selected for the user to copy.
async function copyAddress(of: Hint): Promise<void> {
  let copied = false;
  try {
    if (navigator.clipboard) {
      await navigator.clipboard.writeText(of.address);
      copied = true;
    }
  } catch {
    copied = false;
  }
  if (hint !== of) return;
  of.copy = copied ? "copied" : "manual";
  paintBrowserHint();
}
