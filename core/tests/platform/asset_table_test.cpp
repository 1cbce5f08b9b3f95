/*
 * Packs a handful of short pages with the real Brotli encoder and checks which entry AssetTable
 * serves for a request, with which content type and bytes, and when serving fails. The fixture
 * gathers paths, packed bytes and plain texts first and derives the table entries from them
 * afterwards. One test serves from the whole table; the other builds one-entry tables that are
 * damaged or lack the page document.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/page_assets.hpp"

namespace varnel {
namespace {

std::vector<unsigned char> brotli(const std::string& text) {
  // `size` enters the encoder as the buffer's capacity and comes back as the number of bytes
  // written, so the buffer has to be cut to it before it is returned.
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// A small table shaped like the front end's build output.
class AssetTableTest : public ::testing::Test {
 protected:
  AssetTableTest() {
    add("/index.html", "<!doctype html><p>page</p>");
    add("/assets/index-c_jUt6vC.js", "console.log(1)");
    add("/assets/index-DlO_B880.css", "body{}");
    add("/Logo_Varnel.svg", "<svg/>");
    add("/docs.html", "docs page");
    add("/guide/index.html", "guide page");
    // Index i means the same asset in all three containers. The recorded size is that of the plain
    // text, not of the packed bytes.
    for (std::size_t i = 0; i < texts_.size(); ++i) {
      entries_.push_back({paths_[i], blobs_[i], texts_[i].size()});
    }
  }
  void add(std::string path, std::string text) {
    paths_.push_back(std::move(path));
    blobs_.push_back(brotli(text));
    texts_.push_back(std::move(text));
  }

  // push_back on a deque leaves references to earlier elements valid, which a growing vector does
  // not promise.
  std::deque<std::string> paths_;
  std::deque<std::vector<unsigned char>> blobs_;
  std::deque<std::string> texts_;
  std::vector<EmbeddedAsset> entries_;
};

TEST_F(AssetTableTest, ServesEachPathWithTheFallbackOrder) {
  const AssetTable table(entries_);
  struct Row {
    std::string request;
    std::string served;
    std::string type;
  };
  // A query or fragment is dropped before the lookup, "/docs" finds "/docs.html" and "/guide"
  // finds "/guide/index.html". What matches nothing gets the page document, so even a missing
  // script comes back as text/html.
  const Row rows[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/assets/index-c_jUt6vC.js", "/assets/index-c_jUt6vC.js", "text/javascript"},
      {"/assets/index-DlO_B880.css?v=2#top", "/assets/index-DlO_B880.css", "text/css"},
      {"/Logo_Varnel.svg", "/Logo_Varnel.svg", "image/svg+xml"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/assets/index-missing.js", "/index.html", "text/html"},
      {"/status", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    auto served = table.serve(row.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served.value().path, row.served);
    EXPECT_EQ(served.value().content_type, row.type);
  }
  EXPECT_EQ(table.serve("/docs").value().bytes, "docs page");
  EXPECT_EQ(table.serve("/nowhere").value().bytes, "<!doctype html><p>page</p>");
}

TEST_F(AssetTableTest, ACorruptEntryOrAMissingDocumentFails) {
  const unsigned char garbage[] = {1, 2, 3, 4};
  // Four arbitrary bytes that claim to unpack to 40.
  std::vector<EmbeddedAsset> broken{{"/index.html", garbage, 40}};
  EXPECT_FALSE(AssetTable(broken).serve("/").ok());

  // The right bytes with a wrong recorded size are corrupt too.
  std::vector<EmbeddedAsset> wrong_size{{"/index.html", blobs_[0], texts_[0].size() + 1}};
  EXPECT_FALSE(AssetTable(wrong_size).serve("/").ok());

  // Entry 1 is the script, so this table is not empty but has no "/index.html" to fall back to.
  std::vector<EmbeddedAsset> no_document{entries_[1]};
  EXPECT_EQ(AssetTable(no_document).serve("/elsewhere").error(),
            "the page document is not embedded");
}

}  // namespace
}  // namespace varnel
