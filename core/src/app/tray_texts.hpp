#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/app_texts.hpp"

// The tray's tooltip and menu labels in each language the page speaks. Korean, the first
// column, is what the tray shows until the page names its language.
namespace varnel::texts {

// Not for the page: labels of the tray, never an answer to a command.

// The page's language codes, in the order of the columns below.
inline constexpr std::array<std::string_view, 9> kTrayLanguages = {
    "ko", "en", "ja", "zh-tw", "zh-cn", "vi", "th", "id", "ms"};
inline constexpr std::size_t kTrayDefaultLanguage = 0;

using TrayTextRow = std::array<std::string_view, kTrayLanguages.size()>;

inline constexpr TrayTextRow kTrayTooltipTexts = {
    kTrayTooltip,
    "VARNEL \u2014 running in the background",
    "VARNEL \u2014 バックグラウンドで実行中",
    "VARNEL \u2014 正在背景執行",
    "VARNEL \u2014 正在后台运行",
    "VARNEL \u2014 đang chạy nền",
    "VARNEL \u2014 กำลังทำงานอยู่เบื้องหลัง",
    "VARNEL \u2014 berjalan di latar belakang",
    "VARNEL \u2014 berjalan di latar belakang",
};

// One row per menu item, in menu order; a new item is one more row.
struct TrayItemTexts {
  std::string_view id;
  TrayTextRow label;
};

inline constexpr std::array<TrayItemTexts, 3> kTrayItemTexts = {{
    {"show",
     {kTrayShow, "Open launcher", "ランチャーを開く", "開啟啟動器", "打开启动器",
      "Mở trình khởi chạy", "เปิดตัวเรียกใช้", "Buka peluncur", "Buka pelancar"}},
    {"restart",
     {kTrayRestart, "Restart", "再起動", "重新啟動", "重新启动", "Khởi động lại", "รีสตาร์ต",
      "Mulai ulang", "Mulakan semula"}},
    {"quit", {kTrayQuit, "Quit", "終了", "結束", "退出", "Thoát", "ออก", "Keluar", "Keluar"}},
}};

// The way back to the kept previous release; "{}" takes its version.
inline constexpr TrayTextRow kTrayGoBackTexts = {
    "{} 버전으로 되돌리기", "Go back to {}",    "{} に戻す",     "返回 {} 版",    "返回 {} 版",
    "Quay lại bản {}",      "กลับไปใช้เวอร์ชัน {}", "Kembali ke {}", "Kembali ke {}",
};

}  // namespace varnel::texts
