/*
 * Builds the whole HTML document a browser gets at the end of a sign-in, with its style and
 * drawings inline so that nothing further has to be fetched. oauth_done_page turns the
 * Accept-Language value into a locale, looks up that locale's row in kLanguages, picks the texts
 * for the DonePage kind and joins the pieces into one string. The header value only selects a row
 * and is never written into the page. The table's texts go in without HTML escaping, so they must
 * stay free of markup characters.
 */
#include "signin/done_page.hpp"

#include "base/text.hpp"

namespace varnel::signin {
namespace {

struct PageTexts {
  const char* title;
  const char* message;
};

// The locale is the lower-case key that done_page_language returns, compared exactly, while the
// tag is what the browser sees: "zh-tw" finds the row that writes "zh-TW".
struct LanguageTexts {
  const char* locale;
  // The html element's lang value.
  const char* tag;
  PageTexts signed_in;
  PageTexts not_signed_in;
  PageTexts unconfirmed;
  PageTexts ended;
};

// English first: it is the page's language when no other fits.
constexpr LanguageTexts kLanguages[] = {
    {"en",
     "en",
     {"Signed in", "You can close this window and return to VARNEL."},
     {"Not signed in",
      "The sign-in did not finish. Close this window and return to VARNEL to try again."},
     {"Return to VARNEL", "Close this window and return to VARNEL to finish signing in."},
     {"This sign-in has ended",
      "VARNEL is no longer waiting for this sign-in. Return to VARNEL to sign in again."}},
    {"ko",
     "ko",
     {"로그인 완료", "이 창을 닫고 VARNEL로 돌아가세요."},
     {"로그인되지 않았습니다",
      "로그인을 마치지 못했습니다. 이 창을 닫고 VARNEL로 돌아가 다시 시도하세요."},
     {"VARNEL로 돌아가세요", "이 창을 닫고 VARNEL로 돌아가 로그인을 마치세요."},
     {"이 로그인은 종료됐습니다",
      "VARNEL이 더 이상 이 로그인을 기다리지 않습니다. VARNEL로 돌아가 다시 로그인하세요."}},
    {"ja",
     "ja",
     {"ログイン完了", "このウィンドウを閉じて VARNEL に戻ってください。"},
     {"ログインできませんでした",
      "ログインは完了していません。このウィンドウを閉じて VARNEL に戻り、もう一度お試しください。"},
     {"VARNEL に戻ってください",
      "このウィンドウを閉じて VARNEL に戻り、ログインを完了してください。"},
     {"このログインは終了しました",
      "VARNEL はこのログインを待っていません。VARNEL に戻って、もう一度ログインしてください。"}},
    {"zh-tw",
     "zh-TW",
     {"登入成功", "您可以關閉此視窗，返回 VARNEL。"},
     {"未登入", "登入未完成。請關閉此視窗，返回 VARNEL 再試一次。"},
     {"請返回 VARNEL", "請關閉此視窗，返回 VARNEL 完成登入。"},
     {"此次登入已結束", "VARNEL 已不再等待此次登入。請返回 VARNEL 重新登入。"}},
    {"zh-cn",
     "zh-CN",
     {"登录成功", "您可以关闭此窗口，返回 VARNEL。"},
     {"未登录", "登录未完成。请关闭此窗口，返回 VARNEL 重试。"},
     {"请返回 VARNEL", "请关闭此窗口，返回 VARNEL 完成登录。"},
     {"此次登录已结束", "VARNEL 已不再等待此次登录。请返回 VARNEL 重新登录。"}},
    {"vi",
     "vi",
     {"Đã đăng nhập", "Bạn có thể đóng cửa sổ này và quay lại VARNEL."},
     {"Chưa đăng nhập",
      "Đăng nhập chưa hoàn tất. Hãy đóng cửa sổ này và quay lại VARNEL để thử lại."},
     {"Quay lại VARNEL", "Hãy đóng cửa sổ này và quay lại VARNEL để hoàn tất đăng nhập."},
     {"Lượt đăng nhập này đã kết thúc",
      "VARNEL không còn chờ lượt đăng nhập này. Hãy quay lại VARNEL để đăng nhập lại."}},
    {"th",
     "th",
     {"ลงชื่อเข้าใช้แล้ว", "คุณสามารถปิดหน้าต่างนี้และกลับไปที่ VARNEL ได้"},
     {"ยังไม่ได้ลงชื่อเข้าใช้", "การลงชื่อเข้าใช้ไม่เสร็จสมบูรณ์ โปรดปิดหน้าต่างนี้และกลับไปที่ VARNEL เพื่อลองอีกครั้ง"},
     {"กลับไปที่ VARNEL", "โปรดปิดหน้าต่างนี้และกลับไปที่ VARNEL เพื่อลงชื่อเข้าใช้ให้เสร็จสมบูรณ์"},
     {"การลงชื่อเข้าใช้ครั้งนี้สิ้นสุดแล้ว",
      "VARNEL ไม่ได้รอการลงชื่อเข้าใช้ครั้งนี้อีกต่อไป โปรดกลับไปที่ VARNEL "
      "เพื่อลงชื่อเข้าใช้อีกครั้ง"}},
    {"id",
     "id",
     {"Berhasil masuk", "Anda dapat menutup jendela ini dan kembali ke VARNEL."},
     {"Belum masuk",
      "Proses masuk tidak selesai. Tutup jendela ini dan kembali ke VARNEL untuk mencoba lagi."},
     {"Kembali ke VARNEL",
      "Tutup jendela ini dan kembali ke VARNEL untuk menyelesaikan proses masuk."},
     {"Proses masuk ini telah berakhir",
      "VARNEL tidak lagi menunggu proses masuk ini. Kembali ke VARNEL untuk masuk lagi."}},
    {"ms",
     "ms",
     {"Berjaya log masuk", "Anda boleh menutup tetingkap ini dan kembali ke VARNEL."},
     {"Belum log masuk",
      "Log masuk tidak selesai. Tutup tetingkap ini dan kembali ke VARNEL untuk mencuba lagi."},
     {"Kembali ke VARNEL",
      "Tutup tetingkap ini dan kembali ke VARNEL untuk melengkapkan log masuk."},
     {"Log masuk ini telah tamat",
      "VARNEL tidak lagi menunggu log masuk ini. Kembali ke VARNEL untuk log masuk semula."}},
};

// Returns a reference into the static table, so it outlives the locale text passed in. A locale
// without a row gets row 0, which is why English has to stay first.
const LanguageTexts& language_texts(std::string_view locale) {
  for (const auto& language : kLanguages) {
    if (locale == language.locale) return language;
  }
  return kLanguages[0];
}

// Ended leaves the switch for the final return, so a value outside the enumerators also gets the
// ended texts instead of running off the end of the function.
PageTexts page_texts(const LanguageTexts& language, DonePage kind) {
  switch (kind) {
    case DonePage::SignedIn:
      return language.signed_in;
    case DonePage::NotSignedIn:
      return language.not_signed_in;
    case DonePage::Unconfirmed:
      return language.unconfirmed;
    case DonePage::Ended:
      break;
  }
  return language.ended;
}

// The background #0915FF is repeated as the stroke colour in badge, so both must change together
// for the sign to look cut out of its white disc. The animation on main refers to the keyframes by
// the name f.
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

// The round badge before the title, with its sign drawn in the page's blue.
std::string badge(const char* sign) {
  // The sign is placed unescaped inside the d attribute, so it must be plain path data without
  // quotes. Wrapping the first literal in std::string makes the plus signs join text; two char
  // pointers cannot be added.
  return std::string(
             "<svg aria-hidden=\"true\" fill=\"none\" width=\"22\" height=\"22\" "
             "viewBox=\"0 0 24 24\" xmlns=\"http://www.w3.org/2000/svg\">"
             "<circle cx=\"12\" cy=\"12\" r=\"11\" fill=\"#fff\"/>"
             "<path d=\"") +
         sign +
         "\" stroke=\"#0915FF\" stroke-width=\"2.4\" stroke-linecap=\"round\" "
         "stroke-linejoin=\"round\"/></svg>";
}

// A check for a session, a cross for none, an arrow back for the rest.
const char* badge_sign(DonePage kind) {
  // Coordinates belong to badge's 24 by 24 view box and must stay within the circle of radius 11
  // around (12, 12). The check, for example, starts at (7, 12.5), drops to (10.2, 15.7) and rises
  // to (17, 9).
  switch (kind) {
    case DonePage::SignedIn:
      return "M7 12.5l3.2 3.2L17 9";
    case DonePage::NotSignedIn:
      return "M8.5 8.5l7 7M15.5 8.5l-7 7";
    case DonePage::Unconfirmed:
    case DonePage::Ended:
      break;
  }
  // The shaft runs left from x 16.5 to 7.5 at height 12; the head then goes from (11, 8.5) through
  // the tip (7.5, 12) to (11, 15.5).
  return "M16.5 12H7.5M11 8.5L7.5 12l3.5 3.5";
}

}  // namespace

// Only the text before the first comma counts, and quality values are not weighed: "fr, ko" gives
// "en" although Korean is listed. An empty value also ends at "en".
std::string done_page_language(std::string_view accept_language) {
  const std::string tag =
      lower_ascii(trim_ascii(accept_language.substr(0, accept_language.find(','))));
  // Cuts off region, script and quality, so "ko-kr" and "ko;q=0.8" both leave "ko". The whole
  // remainder is compared below, so "kok" is not taken for Korean. The view points into tag, which
  // must stay alive and unchanged.
  const std::string_view primary = std::string_view(tag).substr(0, tag.find_first_of("-_;"));
  if (primary == "zh") {
    // Skipping the two letters of "zh" keeps the separator, so the prefixes match only directly
    // after the language. "zh-Hant-HK" leaves "-hant-hk" and gives "zh-tw"; "zh-Hans-TW" leaves
    // "-hans-tw", matches nothing and gives "zh-cn", as does a bare "zh".
    const std::string_view rest = std::string_view(tag).substr(2);
    for (const char* traditional : {"-tw", "-hk", "-mo", "-hant", "_tw", "_hk", "_mo", "_hant"}) {
      if (rest.substr(0, std::string_view(traditional).size()) == traditional) return "zh-tw";
    }
    return "zh-cn";
  }
  for (const char* locale : {"ko", "ja", "vi", "th", "id", "ms"}) {
    if (primary == locale) return locale;
  }
  return "en";
}

std::string oauth_done_page(std::string_view accept_language, DonePage kind) {
  // The temporary locale string lives until the end of this statement, which is long enough
  // because the reference kept here points into kLanguages.
  const LanguageTexts& language = language_texts(done_page_language(accept_language));
  const PageTexts texts = page_texts(language, kind);
  std::string page;
  page += std::string("<!doctype html><html lang=\"") + language.tag +
          "\"><head><meta charset=\"utf-8\">";
  page += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">";
  page += std::string("<title>") + texts.title + " · VARNEL</title>";
  page += std::string("<style>") + kStyle + "</style></head><body><main>";
  page += std::string("<div class=\"mark\">") + kWordmark + "</div>";
  page += "<div class=\"row\">" + badge(badge_sign(kind)) + "<h1>" + texts.title + "</h1></div>";
  page += std::string("<p>") + texts.message + "</p></main></body></html>";
  return page;
}

}  // namespace varnel::signin
