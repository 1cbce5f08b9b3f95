// Compiled-in values of the page.

// The product's web address as people type it (no scheme); shown when the
// browser could not be opened for the sign-up page.
export const WEB_ADDRESS = "varnel.app";

export const SILENT_UPDATE_INTERVAL_MS = 600_000;
export const UPDATE_LABEL_INTERVAL_MS = 300_000;
export const UPDATE_BUTTON_RESET_MS = 1_800;
export const REJECT_RETRY_RESET_MS = 1_500;
