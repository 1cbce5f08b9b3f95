#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/page_assets.hpp"
#include "test_support.hpp"

namespace varnel {
namespace {

// The launcher's own table holds exactly the files of the page folder it was built from.
TEST(EmbeddedPage, HoldsEveryFileOfThePageFolderIntact) {
  const std::filesystem::path root = VARNEL_TEST_PAGE_ROOT;
  std::set<std::string> on_disk;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      on_disk.insert("/" + entry.path().lexically_relative(root).generic_string());
    }
  }
  std::set<std::string> embedded;
  for (const auto& asset : embedded_page_assets()) {
    embedded.insert(std::string(asset.path));
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes.value(), testing::read_file(root / std::string(asset.path).substr(1)))
        << asset.path;
  }
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.contains("/index.html"));

  const auto icon = embedded_window_icon();
  ASSERT_EQ(icon.size(), 1u);
  auto png = decompress_asset(icon.front());
  ASSERT_TRUE(png);
  EXPECT_EQ(png.value().substr(1, 3), "PNG");
}

}  // namespace
}  // namespace varnel
