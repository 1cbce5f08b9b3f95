import { afterEach, describe, expect, it } from "vitest";
import { escapeHtml } from "../../src/escape";
import { catalogue, type MessageKey } from "../../src/i18n/catalogue";
import { LOCALES, resolveLocale, setCurrentLocale, translate } from "../../src/i18n/locale";
import { WEB_ADDRESS } from "../../src/settings";

afterEach(() => setCurrentLocale("ko"));

describe("resolveLocale", () => {
  it.each([
    [undefined, "ko"],
    [null, "ko"],
    ["", "ko"],
    ["   ", "ko"],
    ["ko-KR", "ko"],
    ["EN_us", "en"],
    [" ja ", "ja"],
    ["en-GB", "en"],
    ["ms-MY", "ms"],
    ["id-ID", "id"],
    ["vi", "vi"],
    ["th-TH", "th"],
    ["zh", "zh-cn"],
    ["zh-CN", "zh-cn"],
    ["zh-Hans", "zh-cn"],
    ["zh-SG", "zh-cn"],
    ["zh-Hant", "zh-tw"],
    ["zh_HK", "zh-tw"],
    ["ZH_TW", "zh-tw"],
    ["zh-Hant-HK", "zh-tw"],
    ["zh-Hans-TW", "zh-tw"],
    ["zh-MO", "zh-tw"],
    // "tw" must be a whole subtag, not a piece of one
    ["zh-twx", "zh-cn"],
    ["pt-BR", "ko"],
    ["fr", "ko"],
  ] as const)("%j gives %s", (tag, expected) => {
    expect(resolveLocale(tag)).toBe(expected);
  });
});

describe("translate", () => {
  it("fills placeholders in the current locale", () => {
    setCurrentLocale("en");
    expect(translate("mirrorCompleteBody", { label: "A", tables: "3", rows: "120" })).toBe(
      "Initial copy and row-count reconciliation finished for 3 tables and 120 rows from A. Edits, deletes, and inserts continue to sync through change timestamps or bounded PK-range reconciliation.",
    );
  });

  it("inserts a value holding braces or replacement patterns as it is", () => {
    // In Korean {label} comes before {rows}: a naive fill-in-turn would fill the inserted "{rows}".
    expect(translate("mirrorCompleteBody", { label: "{rows}", tables: 1, rows: 2 })).toMatch(/^\{rows\} 의 표 1개 · 2행/);
    expect(translate("rootChangeFailedBody", { error: "bad $& and $1 {error}" })).toBe(
      "이전 폴더를 그대로 사용합니다. 사유: bad $& and $1 {error}",
    );
  });

  it("keeps a placeholder without a value and ignores a value without a placeholder", () => {
    setCurrentLocale("ja");
    expect(translate("rootChangeFailedBody", { label: "x" })).toBe("以前のフォルダーをそのまま使用します。理由: {error}");
  });
});

describe("catalogue", () => {
  const placeholders = (s: string): string[] => (s.match(/\{[a-z]+\}/gi) ?? []).sort();
  const keys = Object.keys(catalogue) as MessageKey[];

  it("has the 121 messages", () => {
    expect(keys).toHaveLength(121);
  });

  // The hints after a refused password or an unknown email name the links
  // shown above the message line, and say "above".
  const ABOVE: Readonly<Record<string, string>> = {
    ko: "위",
    en: "above",
    ja: "上",
    "zh-tw": "上方",
    "zh-cn": "上方",
    vi: "phía trên",
    th: "ด้านบน",
    id: "di atas",
    ms: "di atas",
  };
  it.each(LOCALES)("%s: the sign-in hints name the links that are there, above", (locale) => {
    expect(catalogue.errPwBadTryWeb[locale]).toContain(catalogue.useCodeInstead[locale]);
    expect(catalogue.errNoAccount[locale]).toContain(catalogue.signupOnWeb[locale]);
    for (const hint of [catalogue.errPwBadTryWeb[locale], catalogue.errNoAccount[locale]]) {
      expect(hint).toContain(ABOVE[locale]);
    }
  });

  it.each(keys)("%s has nine texts with the Korean text's placeholders and the product name", (key) => {
    const entry: Record<string, string> = catalogue[key];
    expect(Object.keys(entry).sort()).toEqual([...LOCALES].sort());
    const ko = entry["ko"] ?? "";
    for (const locale of LOCALES) {
      const text = entry[locale] ?? "";
      expect(text.trim(), `${key}/${locale}`).not.toBe("");
      expect(placeholders(text), `${key}/${locale}`).toEqual(placeholders(ko));
      if (ko.includes("VARNEL")) expect(text, `${key}/${locale}`).toContain("VARNEL");
      if (key === "errOpenBrowser") expect(text, `${key}/${locale}`).toContain(WEB_ADDRESS);
    }
  });
});

describe("escapeHtml", () => {
  it("escapes the ampersand first, then the other four characters", () => {
    expect(escapeHtml(`&lt; <a href="x">'</a>`)).toBe("&amp;lt; &lt;a href=&quot;x&quot;&gt;&#39;&lt;/a&gt;");
  });
});
