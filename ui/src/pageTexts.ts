// The failure texts the page makes itself, in the form of the core's tables
// (nativeTexts.ts), so errors.ts maps both the same way. A text here is a
// code's raw form: it shows under "Details", never as the message.
export const NO_SESSION_TEXT = "no jwt";
export const NO_BRIDGE_TEXT = "native bridge unavailable";
// Followed by the command's name and the time waited.
export const NO_REPLY_PREFIX = "no reply from the launcher: ";

export const PAGE_TEXTS = [
  { code: "page.no_session", text: NO_SESSION_TEXT, match: "exact" },
  { code: "page.no_bridge", text: NO_BRIDGE_TEXT, match: "exact" },
  { code: "page.no_reply", text: NO_REPLY_PREFIX, match: "prefix" },
] as const;
