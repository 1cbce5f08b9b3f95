#include <gtest/gtest.h>

#include "test_support.hpp"
#include "update/signature.hpp"
#include "update_fixtures.hpp"

namespace varnel {
namespace {

using testing::base64;

// One archive and two throwaway key pairs, all made once; every signature comes from the
// real minisign tool.
class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TempDir();
    release_ =
        new testing::MinisignKeys(testing::MinisignKeys::generate(folder_->path() / "release"));
    other_ = new testing::MinisignKeys(testing::MinisignKeys::generate(folder_->path() / "other"));
    archive_text_ = new std::string(testing::noise(ArchiveBytes::kBlockSize + 4321, 3));
    archive_file_ =
        new std::filesystem::path(folder_->write("VARNEL-1.3.8.tar.gz", *archive_text_));
  }
  static void TearDownTestSuite() {
    delete archive_file_;
    delete archive_text_;
    delete other_;
    delete release_;
    delete folder_;
  }

  static Status verify(const std::string& member, const std::string& content) {
    return verify_signature(ArchiveBytes::copy_of(content), member, release_->public_key);
  }
  static Status verify(const std::string& member) { return verify(member, *archive_text_); }

  static inline testing::TempDir* folder_ = nullptr;
  static inline testing::MinisignKeys* release_ = nullptr;
  static inline testing::MinisignKeys* other_ = nullptr;
  static inline std::string* archive_text_ = nullptr;
  static inline std::filesystem::path* archive_file_ = nullptr;
};

TEST_F(UpdateSignature, AcceptsTheReleaseKeysSignatureAlsoWithSpaceAroundAndCrLfLines) {
  const std::string file = release_->sign(*archive_file_);
  const auto valid = verify(base64(file));
  EXPECT_TRUE(valid) << valid.error();
  const auto wrapped = verify("\n " + base64(file) + "\r\n");
  EXPECT_TRUE(wrapped) << wrapped.error();

  std::string crlf;
  for (char c : file) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const auto windows = verify(base64(crlf));
  EXPECT_TRUE(windows) << windows.error();
}

TEST_F(UpdateSignature, RejectsAnotherKeyLegacySignaturesAndTampering) {
  const std::string good = release_->sign(*archive_file_);
  std::string tampered_comment = good;
  const auto comment = tampered_comment.find("trusted comment: VARNEL");
  ASSERT_NE(comment, std::string::npos);
  tampered_comment.replace(comment, 23, "trusted comment: VARNEX");
  std::string tampered_archive = *archive_text_;
  tampered_archive[ArchiveBytes::kBlockSize + 5] ^= 0x01;

  struct Case {
    const char* what;
    std::string member;
    std::string content;
  };
  const Case cases[] = {
      {"signed by another key", base64(other_->sign(*archive_file_)), *archive_text_},
      {"legacy signature by the release key", base64(release_->sign(*archive_file_, true)),
       *archive_text_},
      {"archive changed after signing", base64(good), tampered_archive},
      {"trusted comment changed", base64(tampered_comment), *archive_text_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = verify(c.member, c.content);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kSignatureRejected);
  }
}

TEST_F(UpdateSignature, NamesTheStageThatCouldNotReadTheSignature) {
  const std::string good = release_->sign(*archive_file_);
  std::string three_lines = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  struct Case {
    const char* what;
    std::string member;
    const char* prefix;
  };
  const Case cases[] = {
      {"not base64", "not*base64!", "서명 base64 디코드 실패: "},
      {"base64 without its padding", "YWI", "서명 base64 디코드 실패: "},
      {"not UTF-8", base64("untrusted comment: \xff\xfe\n"), "서명 텍스트 디코드 실패: "},
      {"not a signature file", base64("<html>not found</html>\n"), "서명 파싱 실패: "},
      {"three lines", base64(three_lines), "서명 파싱 실패: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = verify(c.member);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(c.prefix, 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), std::string(c.prefix).size()) << "the cause is named";
  }
}

TEST_F(UpdateSignature, AnUnreadableBuiltInKeyIsReportedAsSuch) {
  const std::string member = base64(release_->sign(*archive_file_));
  for (const std::string& key :
       {std::string(), std::string("RWQ-not-a-key"), base64("Ed" + std::string(8, 'k'))}) {
    SCOPED_TRACE(key);
    const auto result = verify_signature(ArchiveBytes::copy_of(*archive_text_), member, key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("공개키 디코드 실패: ", 0), 0u) << result.error();
  }
}

}  // namespace
}  // namespace varnel
