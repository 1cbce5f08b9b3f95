#include "signin/done_page.hpp"

#include "base/text.hpp"

namespace varnel::signin {
namespace {

struct PageTexts {
  const char* title;
  const char* message;
};

PageTexts texts_for(const std::string& language) {
  if (language == "ko") return {"로그인 완료", "이 창을 닫고 VARNEL로 돌아가세요."};
  if (language == "ja") return {"ログイン完了", "このウィンドウを閉じて VARNEL に戻ってください。"};
  if (language == "zh") return {"登录成功", "您可以关闭此窗口，返回 VARNEL。"};
  return {"Signed in", "You can close this window and return to VARNEL."};
}

constexpr const char* kStyle =
    "*{margin:0;padding:0;box-sizing:border-box}"
    "html,body{height:100%}"
    "body{background:#0915FF;color:#fff;"
    "font-family:'SUIT','SUIT Variable','Apple SD Gothic Neo','Pretendard',-apple-system,"
    "BlinkMacSystemFont,'Segoe UI',Roboto,sans-serif;display:flex;align-items:center;"
    "justify-content:center;-webkit-font-smoothing:antialiased}"
    "main{text-align:center;padding:40px;animation:f .4s ease both}"
    ".mark{margin-bottom:28px}"
    ".row{display:inline-flex;align-items:center;gap:9px;margin-bottom:10px}"
    "h1{font-size:24px;font-weight:700;letter-spacing:-.02em}"
    "p{font-size:15px;line-height:1.5;color:rgba(255,255,255,.72);margin-top:8px}"
    "@keyframes f{from{opacity:0;transform:translateY(8px)}to{opacity:1;transform:none}}";

// The six letters of the wordmark, each 340 units wide, 82 apart.
constexpr const char* kWordmark =
    "<svg aria-hidden=\"true\" fill=\"none\" width=\"212\" height=\"19\" viewBox=\"0 0 2453 220\" "
    "xmlns=\"http://www.w3.org/2000/svg\">"
    "<path fill=\"#fff\" d=\"M0 0h48l122 172L292 0h48L192 220h-44z\"/>"
    "<path fill=\"#fff\" fill-rule=\"evenodd\" transform=\"translate(422 0)\" "
    "d=\"M148 0h44l148 220h-48l-38-57H86l-38 57H0zM113 123h114L170 38z\"/>"
    "<path fill=\"#fff\" fill-rule=\"evenodd\" transform=\"translate(845 0)\" "
    "d=\"M0 0h220a71 71 0 0 1 0 142h-12l120 78h-80L128 142H44v78H0zM44 44v54h176a27 27 0 0 0 "
    "0-54z\"/>"
    "<path fill=\"#fff\" transform=\"translate(1267 0)\" "
    "d=\"M0 0h48l248 150V0h44v220h-48L44 70v150H0z\"/>"
    "<path fill=\"#fff\" transform=\"translate(1690 0)\" "
    "d=\"M0 0h340v44H44v44h280v44H44v44h296v44H0z\"/>"
    "<path fill=\"#fff\" transform=\"translate(2113 0)\" d=\"M0 0h44v176h296v44H0z\"/>"
    "</svg>";

constexpr const char* kCheckMark =
    "<svg aria-hidden=\"true\" fill=\"none\" width=\"22\" height=\"22\" viewBox=\"0 0 24 24\" "
    "xmlns=\"http://www.w3.org/2000/svg\">"
    "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/>"
    "<path d=\"M7 12.5l3.2 3.2L17 9\" stroke=\"#0915FF\" stroke-width=\"2.4\" "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\"/>"
    "</svg>";

}  // namespace

std::string done_page_language(std::string_view accept_language) {
  const std::string tag =
      lower_ascii(trim_ascii(accept_language.substr(0, accept_language.find(','))));
  if (tag.size() >= 2) {
    const std::string_view prefix = std::string_view(tag).substr(0, 2);
    if (prefix == "ko" || prefix == "ja" || prefix == "zh") return std::string(prefix);
  }
  return "en";
}

std::string oauth_done_page(std::string_view accept_language) {
  const std::string language = done_page_language(accept_language);
  const PageTexts texts = texts_for(language);
  std::string page;
  page += "<!doctype html><html lang=\"" + language + "\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  page += std::string("<title>") + texts.title + " · VARNEL</title>";
  page += std::string("<style>") + kStyle + "</style></head><body><main>";
  page += std::string("<div class=\"mark\">") + kWordmark + "</div>";
  page += std::string("<div class=\"row\">") + kCheckMark + "<h1>" + texts.title + "</h1></div>";
  page += std::string("<p>") + texts.message + "</p></main></body></html>";
  return page;
}

}  // namespace varnel::signin
