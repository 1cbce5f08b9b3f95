// Compiled-in values of the page.

// The product's web address as people type it (no scheme); shown when the
// browser could not be opened for the sign-up page.
export const WEB_ADDRESS = "varnel.app";

export const SILENT_UPDATE_INTERVAL_MS = 600_000;
export const UPDATE_LABEL_INTERVAL_MS = 300_000;
export const UPDATE_BUTTON_RESET_MS = 1_800;
export const REJECT_RETRY_RESET_MS = 1_500;

// How long the page waits for a native command's answer before it gives up
// with a message of its own. Each limit exceeds the command's longest native
// wait: a browser sign-in waits up to 300 s for the browser and then up to
// 75 s for the account service; an installation fetches the manifest (10 s),
// downloads (300 s) and unpacks. The way back takes seconds (the engine stops,
// the bundles are exchanged, the previous launcher starts) but waits without a
// bound of its own for the update state's lock, so it gets an installation's
// limit. null: the command waits on the user (the folder dialog) and has no
// limit.
export const INVOKE_LIMIT_MS = 60_000;
const INVOKE_LIMITS_MS: Readonly<Record<string, number | null>> = {
  google_login: 420_000,
  apple_login: 420_000,
  email_login_request: 120_000,
  email_login_verify: 120_000,
  password_login: 120_000,
  install_update: 900_000,
  go_back_update: 900_000,
  change_workspace: null,
};

export function invokeLimitMs(cmd: string): number | null {
  return Object.hasOwn(INVOKE_LIMITS_MS, cmd) ? (INVOKE_LIMITS_MS[cmd] ?? null) : INVOKE_LIMIT_MS;
}
