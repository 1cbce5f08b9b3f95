// The two overlays that live outside #app and so survive screen changes: the
// reject dialog and the notice stack.
import { invoke } from "./bridge";
import { escapeHtml as esc } from "./escape";
import { wordmarkSvg } from "./icons";
import { translate as t } from "./i18n/locale";
import { REJECT_RETRY_RESET_MS } from "./settings";

// Everything behind the dialog: it can be neither focused nor clicked while
// the dialog shows.
function setBackgroundInert(on: boolean): void {
  for (const id of ["app", "notice-stack"]) document.getElementById(id)?.toggleAttribute("inert", on);
}

let returnFocus: HTMLElement | null = null;

// Keeps Tab inside the dialog: it cycles through the dialog's enabled
// controls, or rests on the card while the retry button is disabled.
function trapFocus(ev: KeyboardEvent): void {
  if (ev.key !== "Tab") return;
  const card = document.querySelector<HTMLElement>("#reject-modal .modal-card");
  if (!card) return;
  const controls = [...card.querySelectorAll<HTMLElement>("button:not([disabled])")];
  const first = controls[0];
  const last = controls[controls.length - 1];
  const active = document.activeElement;
  if (!first || !last) {
    ev.preventDefault();
    card.focus();
  } else if (ev.shiftKey && (active === first || !card.contains(active))) {
    ev.preventDefault();
    last.focus();
  } else if (!ev.shiftKey && (active === last || !card.contains(active))) {
    ev.preventDefault();
    first.focus();
  }
}

export function showRejectModal(reason: string): void {
  const existing = document.getElementById("reject-modal");
  if (existing) {
    // Only the reason changes; a retry under way keeps its button state.
    const desc = document.getElementById("reject-reason");
    if (desc) desc.textContent = reason;
    return;
  }
  // The button texts are taken once, so the dialog stays in one language.
  const retryText = t("retry");
  const reconnectingText = t("reconnecting");
  const modal = document.createElement("div");
  modal.id = "reject-modal";
  modal.className = "modal-backdrop";
  modal.innerHTML =
    '<div class="modal-card" role="alertdialog" aria-modal="true" aria-labelledby="reject-title" aria-describedby="reject-reason" tabindex="-1">' +
    `<div class="modal-mark">${wordmarkSvg(150, 13, "var(--blue)")}</div>` +
    `<h2 id="reject-title" class="modal-title">${esc(t("rejectTitle"))}</h2>` +
    `<p id="reject-reason" class="modal-desc">${esc(reason)}</p>` +
    `<button id="reject-retry" class="modal-btn" type="button">${esc(retryText)}</button>` +
    "</div>";
  const active = document.activeElement;
  returnFocus = active instanceof HTMLElement && active !== document.body ? active : null;
  document.body.appendChild(modal);
  setBackgroundInert(true);
  document.addEventListener("keydown", trapFocus, true);
  const card = modal.querySelector<HTMLElement>(".modal-card");
  const button = modal.querySelector<HTMLButtonElement>("#reject-retry");
  button?.focus();
  button?.addEventListener("click", () => {
    void (async () => {
      const hadFocus = document.activeElement === button;
      button.disabled = true;
      button.textContent = reconnectingText;
      // A disabled button cannot hold the focus; the card keeps it in the dialog.
      if (hadFocus) card?.focus();
      try {
        await invoke("engine_retry");
      } catch {
        // The engine answers with a new status either way; the button just becomes ready again.
      }
      // The delay starts only once the engine has the request, so the button
      // is never ready while a retry is still on its way.
      setTimeout(() => {
        if (!button.isConnected) return;
        button.disabled = false;
        button.textContent = retryText;
        if (document.activeElement === card) button.focus();
      }, REJECT_RETRY_RESET_MS);
    })();
  });
}

export function hideRejectModal(): void {
  const modal = document.getElementById("reject-modal");
  if (!modal) return;
  const hadFocus = modal.contains(document.activeElement);
  modal.remove();
  document.removeEventListener("keydown", trapFocus, true);
  setBackgroundInert(false);
  if (hadFocus && returnFocus?.isConnected) returnFocus.focus();
  returnFocus = null;
}

export type NoticeKind = "info" | "warn" | "error";

export interface Notice {
  kind: NoticeKind;
  title: string;
  body: string;
  mono?: string;
}

// Element id of a notice: keys are free text, ids keep only a safe alphabet.
export function noticeId(key: string): string {
  return `notice-${key.replace(/[^A-Za-z0-9_-]/g, "")}`;
}

// Each kind has its own mark beside the title, so kinds differ by more than
// the colour of the edge; the role tells assistive technology the same.
const MARK: Readonly<Record<NoticeKind, string>> = { info: "\u2713", warn: "\u26A0\uFE0E", error: "\u2715" };

export function showNotice(key: string, notice: Notice): void {
  let stack = document.getElementById("notice-stack");
  if (!stack) {
    stack = document.createElement("div");
    stack.id = "notice-stack";
    if (document.getElementById("reject-modal")) stack.setAttribute("inert", "");
    document.body.appendChild(stack);
  }
  const id = noticeId(key);
  document.getElementById(id)?.remove();
  const el = document.createElement("div");
  el.id = id;
  el.className = `notice notice-${notice.kind}`;
  el.setAttribute("role", notice.kind === "info" ? "status" : "alert");
  el.innerHTML =
    `<span class="notice-mark" aria-hidden="true">${MARK[notice.kind]}</span>` +
    `<div class="notice-title">${esc(notice.title)}</div>` +
    `<div class="notice-body">${esc(notice.body)}</div>` +
    (notice.mono ? `<div class="notice-mono">${esc(notice.mono)}</div>` : "") +
    `<button class="notice-close" type="button">${esc(t("noticeClose"))}</button>`;
  el.querySelector(".notice-close")?.addEventListener("click", () => el.remove());
  stack.appendChild(el);
  // The newest notice is the one to see when the stack has to scroll.
  stack.scrollTop = stack.scrollHeight;
}

export function removeNotice(key: string): void {
  document.getElementById(noticeId(key))?.remove();
}
