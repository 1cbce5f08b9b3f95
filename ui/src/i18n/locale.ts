import { catalogue, type MessageKey } from "./catalogue";

export const LOCALES = ["ko", "en", "ja", "zh-tw", "zh-cn", "vi", "th", "id", "ms"] as const;
export type Locale = (typeof LOCALES)[number];
export const DEFAULT_LOCALE: Locale = "ko";

let current: Locale = DEFAULT_LOCALE;

export function currentLocale(): Locale {
  return current;
}

// The document's language follows the texts, so assistive technology reads
// them in the right voice and the browser picks the right CJK glyphs.
const DOCUMENT_LANG: Readonly<Record<Locale, string>> = {
  ko: "ko",
  en: "en",
  ja: "ja",
  "zh-tw": "zh-TW",
  "zh-cn": "zh-CN",
  vi: "vi",
  th: "th",
  id: "id",
  ms: "ms",
};

export function setCurrentLocale(locale: Locale): void {
  current = locale;
  if (typeof document !== "undefined") document.documentElement.lang = DOCUMENT_LANG[locale];
}

function isLocale(code: string): code is Locale {
  return (LOCALES as readonly string[]).includes(code);
}

const TRADITIONAL_SUBTAGS = new Set(["tw", "hk", "mo", "hant"]);

// The supported locale a language tag names, or null when it names none.
export function supportedLocale(tag: string | null | undefined): Locale | null {
  if (!tag) return null;
  const norm = tag.trim().toLowerCase().replace(/_/g, "-");
  if (norm === "") return null;
  if (isLocale(norm)) return norm;
  if (norm.startsWith("zh")) {
    return norm.split("-").some((sub) => TRADITIONAL_SUBTAGS.has(sub)) ? "zh-tw" : "zh-cn";
  }
  const primary = norm.split("-")[0] ?? "";
  return isLocale(primary) ? primary : null;
}

// Turns any language tag into one of the supported locales; never fails.
export function resolveLocale(tag: string | null | undefined, fallback: Locale = DEFAULT_LOCALE): Locale {
  return supportedLocale(tag) ?? fallback;
}

// The first of the system's preferred languages that the page speaks, else Korean.
export function systemLocale(): Locale {
  const nav = typeof navigator !== "undefined" ? navigator : undefined;
  const preferred = nav?.languages?.length ? nav.languages : [nav?.language ?? ""];
  for (const tag of preferred) {
    const locale = supportedLocale(tag);
    if (locale) return locale;
  }
  return DEFAULT_LOCALE;
}

export type Placeholders = Readonly<Record<string, string | number>>;

// The key's text in the current locale with placeholders filled. Every
// placeholder is located in the catalogue text before anything is inserted, so
// a value that itself holds "{label}" or "$&" lands in the text as it is.
export function translate(key: MessageKey, values: Placeholders = {}): string {
  const entry: Partial<Record<Locale, string>> = catalogue[key];
  const template = entry[current] ?? entry.ko ?? "";
  const spots: { at: number; end: number; value: string }[] = [];
  for (const [name, value] of Object.entries(values)) {
    const token = `{${name}}`;
    const at = template.indexOf(token);
    if (at >= 0) spots.push({ at, end: at + token.length, value: String(value) });
  }
  spots.sort((a, b) => a.at - b.at);
  let out = "";
  let pos = 0;
  for (const spot of spots) {
    out += template.slice(pos, spot.at) + spot.value;
    pos = spot.end;
  }
  return out + template.slice(pos);
}
