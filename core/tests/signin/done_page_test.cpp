/*
 * Checks the page a browser gets when a sign-in ends. The tests work on strings alone: one maps an
 * Accept-Language header to a language tag, one walks through a built page in order, and one
 * compares wording across languages and outcomes. They share no state, and a page is found wrong
 * by searching its text rather than by parsing the HTML.
 */
#include "signin/done_page.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace varnel::signin {
namespace {

TEST(DonePage, PicksTheLanguageFromTheFirstAcceptLanguageEntry) {
  // The expected tags are lower case, while the page's own lang attribute reads zh-TW. A script
  // subtag outranks the region, so zh-Hans-TW gives zh-cn although TW alone gives zh-tw, and an
  // underscore separates subtags as a hyphen does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ja,en;q=0.8", "ja"},
      {"EN-US", "en"},
      {"", "en"},
      {"k", "en"},
      {"zh-TW,zh;q=0.9", "zh-tw"},
      {"zh-Hant-HK", "zh-tw"},
      {"zh_HK", "zh-tw"},
      {"ko;q=0.9", "ko"},
      {"  KO-kr , en", "ko"},
      {"en, ko", "en"},
      {"fr-CA", "en"},
      {"zh", "zh-cn"},
      {"zh-Hans-TW", "zh-cn"},
      {"vi-VN", "vi"},
      {"th", "th"},
      {"id-ID,en;q=0.5", "id"},
      {"ms-MY", "ms"},
      // Only the whole first subtag counts: Konkani and Thai-looking prefixes are not ours.
      {"kok-IN", "en"},
      {"thx", "en"},
  };
  for (const auto& [header, language] : cases) {
    EXPECT_EQ(done_page_language(header), language) << header;
  }
}

TEST(DonePage, IsOneDocumentWithTheMarkTheCheckAndTheTexts) {
  const std::string page = oauth_done_page("ko-KR");
  const std::vector<std::string> in_order = {
      "<!doctype html>",
      "<html lang=\"ko\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">",
      "<title>로그인 완료 · VARNEL</title>",
      "<style>*{margin:0;padding:0;box-sizing:border-box}html,body{height:100%}body{background:"
      "#0915FF;",
      "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}</style>",
      "<main><div class=\"mark\"><svg aria-hidden=\"true\" fill=\"none\" width=\"212\" "
      "height=\"19\" viewBox=\"0 0 2453 220\"",
      "</svg></div><div class=\"row\"><svg aria-hidden=\"true\" fill=\"none\" width=\"22\" "
      "height=\"22\" viewBox=\"0 0 24 24\"",
      "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/><path d=\"M7 12.5l3.2 3.2L17 9\" "
      "stroke=\"#0915FF\" stroke-width=\"2.4\" stroke-linecap=\"round\" "
      "stroke-linejoin=\"round\"/>",
      "</svg><h1>로그인 완료</h1></div><p>이 창을 닫고 VARNEL로 돌아가세요.</p></main>",
      "</html>",
  };
  // Searching from the end of the previous match makes this a check of order as well as presence:
  // a part that occurs only earlier in the page counts as missing.
  std::size_t at = 0;
  for (const auto& part : in_order) {
    const auto found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part;
    at = found + part.size();
  }
  EXPECT_NE(oauth_done_page("zh-CN").find(
                "<h1>登录成功</h1></div><p>您可以关闭此窗口，返回 VARNEL。</p>"),
            std::string::npos);
  EXPECT_NE(oauth_done_page("zh-TW").find("<html lang=\"zh-TW\">"), std::string::npos);
  EXPECT_NE(oauth_done_page("ja").find("<p>このウィンドウを閉じて VARNEL に戻ってください。</p>"),
            std::string::npos);
  EXPECT_NE(oauth_done_page("").find("<title>Signed in · VARNEL</title>"), std::string::npos);
}

TEST(DonePage, OnlyASessionIsCalledSignedInInAnyLanguage) {
  const std::vector<std::string> languages = {"ko", "en", "ja", "zh-TW", "zh-CN",
                                              "vi", "th", "id", "ms"};
  std::set<std::string> titles;
  for (const auto& language : languages) {
    const std::string page = oauth_done_page(language, DonePage::SignedIn);
    const auto start = page.find("<h1>") + 4;
    titles.insert(page.substr(start, page.find("</h1>") - start));
  }
  // The set drops duplicates, so two languages sharing a heading would leave fewer than nine
  // entries.
  ASSERT_EQ(titles.size(), languages.size()) << "each language has its own words";
  for (const auto& language : languages) {
    for (const auto kind : {DonePage::NotSignedIn, DonePage::Unconfirmed, DonePage::Ended}) {
      const std::string page = oauth_done_page(language, kind);
      // This path draws the check mark, which the other outcomes must not show.
      EXPECT_EQ(page.find("M7 12.5l3.2 3.2L17 9"), std::string::npos) << language;
      // Titles of all nine languages are tried against each page, so a page that falls back to
      // another language's success text is caught too.
      for (const auto& title : titles) {
        EXPECT_EQ(page.find(title), std::string::npos) << language << ": " << title;
      }
    }
  }
}

}  // namespace
}  // namespace varnel::signin
