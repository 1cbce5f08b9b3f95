/*
 * Checks verify_signature against signatures made by the minisign tool: what it accepts, what it
 * rejects, and how its error text names input it could not read. The fixture makes one archive and
 * two key pairs for the whole suite; each test signs the archive, puts the signature file into
 * base64 and passes it on with the archive's bytes and a public key. A result that tests true is
 * an acceptance. A rejected signature is compared by its full error text, unreadable input by the
 * opening words. Tampering is done on copies, so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <optional>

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
    // The archive is 4321 bytes longer than one ArchiveBytes block, so verification has to carry
    // on correctly past a block boundary.
    archive_text_ = new std::string(testing::noise(ArchiveBytes::kBlockSize + 4321, 3));
    archive_file_ =
        new std::filesystem::path(folder_->write("VARNEL-1.3.8.tar.gz", *archive_text_));
  }
  // The folder goes last because the key files and the archive lie in it.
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
  // The whitespace here is outside the base64 text; the check after it puts carriage returns
  // inside the signature file itself, before encoding.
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
  // 23 is the length of the text searched for, 17 characters up to the name and 6 for the name, so
  // one letter changes and the file keeps its length and form.
  tampered_comment.replace(comment, 23, "trusted comment: VARNEX");
  std::string tampered_archive = *archive_text_;
  // The flipped bit lies in the second block, so a check that read only the first block would miss
  // it.
  tampered_archive[ArchiveBytes::kBlockSize + 5] ^= 0x01;

  struct Case {
    const char* what;
    std::string member;
    std::string content;
  };
  // These cases are all readable, so each must reach the verdict itself and give the same error.
  // The legacy signature is refused although the right key made it.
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
  // The search starts before the final newline and so finds the one that ends the third line;
  // keeping everything up to it drops only the global signature line.
  std::string three_lines = good.substr(0, good.rfind('\n', good.size() - 2) + 1);
  struct Case {
    const char* what;
    std::string member;
    const char* prefix;
  };
  // Each group gets one stage further than the one before: base64, then text, then the signature
  // file's form. YWI is the encoding of "ab" without its closing "=", and 0xFF and 0xFE occur in
  // no UTF-8 text.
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
  // The last key is valid base64 and starts with the algorithm letters, but holds 10 bytes where a
  // minisign public key has 42.
  for (const std::string& key :
       {std::string(), std::string("RWQ-not-a-key"), base64("Ed" + std::string(8, 'k'))}) {
    SCOPED_TRACE(key);
    const auto result = verify_signature(ArchiveBytes::copy_of(*archive_text_), member, key);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind("공개키 디코드 실패: ", 0), 0u) << result.error();
  }
}

// The crypto library's decoder reads any byte above 0x7F as "/"; minisign refuses such text,
// and so must we, in the signature file and in the key alike.
TEST_F(UpdateSignature, BytesAboveAsciiWhereBase64BelongsAreRefusedAsMinisignRefusesThem) {
  // A signature whose signature or global-signature line holds "//", which the two bytes of
  // one UTF-8 character above 0x7F can stand for without breaking the file's UTF-8.
  std::string signature;
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // The number changes the text that goes into signing, so the attempts give differing files
    // until one has "//" in a usable place.
    const std::string file =
        release_->sign(*archive_file_, false, "VARNEL test release " + std::to_string(attempt));
    const auto comment = file.find("\ntrusted comment: ");
    const auto line_end = file.find('\n', comment + 1);
    const auto pair = file.find("//");
    // Skips a file without the pair, or with its first pair in the opening comment line, where no
    // base64 stands.
    if (pair == std::string::npos || (pair < comment && pair < file.find('\n'))) continue;
    if (pair > comment && pair < line_end) continue;  // inside the comment itself
    signature = file;
    // U+00AF takes two bytes in UTF-8, so the length stays the same, and a decoder that reads both
    // bytes as "/" would recover the valid signature.
    signature.replace(pair, 2, "\xC2\xAF");
    break;
  }
  ASSERT_FALSE(signature.empty()) << "no signature with // in its base64";
  const auto mangled_file = folder_->write("mangled.minisig", signature);
  // The real tool sets the standard: it must refuse the same file that verify_signature is given
  // next.
  EXPECT_FALSE(testing::run("minisign", {"-V", "-q", "-m", archive_file_->string(), "-x",
                                         mangled_file.string(), "-P", release_->public_key}));
  const auto by_signature = verify(base64(signature));
  ASSERT_FALSE(by_signature);
  EXPECT_EQ(by_signature.error().rfind("서명 파싱 실패: ", 0), 0u) << by_signature.error();

  // A key with "/" in it, the "/" written as a byte above 0x7F.
  std::optional<testing::MinisignKeys> keys;
  for (int attempt = 0; attempt < 200 && !keys; ++attempt) {
    auto made =
        testing::MinisignKeys::generate(folder_->path() / ("slash-" + std::to_string(attempt)));
    if (made.public_key.find('/') != std::string::npos) keys = made;
  }
  ASSERT_TRUE(keys) << "no key with / in its base64";
  std::string key = keys->public_key;
  // One byte replaces one character, so a lenient decoder would see the original key and accept.
  key[key.find('/')] = '\xAF';
  const std::string member = base64(keys->sign(*archive_file_));
  EXPECT_FALSE(testing::run("minisign", {"-V", "-q", "-m", archive_file_->string(), "-P", key}));
  const auto by_key = verify_signature(ArchiveBytes::copy_of(*archive_text_), member, key);
  ASSERT_FALSE(by_key);
  EXPECT_EQ(by_key.error().rfind("공개키 디코드 실패: ", 0), 0u) << by_key.error();
  // The same signature passes with the unchanged key, which shows that the replaced byte alone
  // caused the refusal.
  EXPECT_TRUE(verify_signature(ArchiveBytes::copy_of(*archive_text_), member, keys->public_key));
}

}  // namespace
}  // namespace varnel
