/*
 * Runs unpack_archive on archives built in memory and compares the folder it leaves, or the error
 * it gives, with what is expected. Writer builds well-formed archives through libarchive, while
 * TarEntry lays out single tar headers by hand, with tar_end closing the archive and compressed
 * adding the gzip layer. Each case unpacks into a new staging folder inside a temporary one. On
 * success tree_of turns the result into a map for comparison; on refusal the staging folder must
 * be gone and its parent empty.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "update/unpack_archive.hpp"
#include "update/update_texts.hpp"

namespace varnel {
namespace {

namespace fs = std::filesystem;

// 1 MiB, or 1,048,576 bytes, as the limit on unpacked data; some refusals below exceed it by a
// single byte.
constexpr std::uint64_t kCap = 1 << 20;

// Archives written by libarchive, through a sink that appends to a string.
class Writer {
 public:
  // `format` is an ARCHIVE_FORMAT_* code; `filters` are added in order (the last one outermost).
  explicit Writer(int format, std::vector<int> filters = {ARCHIVE_FILTER_GZIP}) {
    archive_ = archive_write_new();
    // An empty list adds no compression, which is how the bare zip below is made.
    for (int filter : filters) archive_write_add_filter(archive_, filter);
    archive_write_set_format(archive_, format);
    // Keeps libarchive from padding the last block, since padding would leave extra bytes after
    // the gzip stream, and those are a refusal case of their own.
    archive_write_set_bytes_in_last_block(archive_, 1);
    // libarchive keeps the address of out_ for its calls to append, so the Writer must stay in
    // place until bytes() has closed the archive.
    archive_write_open(archive_, &out_, nullptr, append, nullptr);
  }
  ~Writer() {
    if (archive_ != nullptr) archive_write_free(archive_);
  }

  Writer& folder(const std::string& name, unsigned mode = 0755) {
    return add(name, AE_IFDIR, mode, {}, nullptr);
  }
  Writer& file(const std::string& name, const std::string& data, unsigned mode = 0644) {
    return add(name, AE_IFREG, mode, data, nullptr);
  }
  // A file of `size` zero bytes, written a piece at a time.
  Writer& zeros(const std::string& name, std::uint64_t size) {
    // The header announces the whole size before any data, then pieces of at most 1 MiB follow. A
    // 64 MiB entry thus takes 64 writes and never needs a buffer of its full size.
    auto* entry = new_entry(name, AE_IFREG, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    EXPECT_EQ(archive_write_header(archive_, entry), ARCHIVE_OK) << archive_error_string(archive_);
    const std::string piece(1 << 20, '\0');
    for (std::uint64_t left = size; left > 0;) {
      const auto take = std::min<std::uint64_t>(left, piece.size());
      archive_write_data(archive_, piece.data(), static_cast<std::size_t>(take));
      left -= take;
    }
    archive_entry_free(entry);
    return *this;
  }
  Writer& link(const std::string& name, const std::string& target) {
    return add(name, AE_IFLNK, 0777, {},
               [&](archive_entry* e) { archive_entry_set_symlink(e, target.c_str()); });
  }
  Writer& hard_link(const std::string& name, const std::string& target) {
    // libarchive has no file type for hard links: the entry is a regular file that carries a link
    // target, here without data.
    return add(name, AE_IFREG, 0644, {},
               [&](archive_entry* e) { archive_entry_set_hardlink(e, target.c_str()); });
  }
  Writer& fifo(const std::string& name) { return add(name, AE_IFIFO, 0644, {}, nullptr); }

  // Closing writes the end of the archive and flushes the compressor into out_, so the string is
  // complete only afterwards. Call it last and once; the pointer is cleared so that the destructor
  // does not free the archive again.
  std::string bytes() {
    archive_write_close(archive_);
    archive_write_free(archive_);
    archive_ = nullptr;
    return out_;
  }

 private:
  static la_ssize_t append(struct archive*, void* out, const void* data, std::size_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    // Returning the full size tells libarchive that everything was taken; a smaller count would
    // make it offer the rest again.
    return static_cast<la_ssize_t>(size);
  }
  archive_entry* new_entry(const std::string& name, unsigned type, unsigned mode) {
    auto* entry = archive_entry_new();
    archive_entry_set_pathname(entry, name.c_str());
    archive_entry_set_filetype(entry, type);
    archive_entry_set_perm(entry, mode);
    // One fixed time for all entries lets a test compare the times of a folder and a file after
    // unpacking.
    archive_entry_set_mtime(entry, 1'600'000'000, 0);
    return entry;
  }
  Writer& add(const std::string& name, unsigned type, unsigned mode, const std::string& data,
              const std::function<void(archive_entry*)>& adjust) {
    auto* entry = new_entry(name, type, mode);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    // Link targets belong to the header, so they must be set before it is written.
    if (adjust) adjust(entry);
    EXPECT_EQ(archive_write_header(archive_, entry), ARCHIVE_OK) << archive_error_string(archive_);
    if (!data.empty()) archive_write_data(archive_, data.data(), data.size());
    archive_entry_free(entry);
    return *this;
  }

  struct archive* archive_ = nullptr;
  std::string out_;
};

// `bytes` as the one file of a raw stream, compressed by `filter`.
std::string compressed(const std::string& bytes, int filter = ARCHIVE_FILTER_GZIP) {
  // The raw format writes an entry's data with no header around it, so the result is just the
  // given bytes inside the filter's wrapping.
  Writer raw(ARCHIVE_FORMAT_RAW, {filter});
  return raw.file("data", bytes).bytes();
}

// A tar entry made byte by byte, for shapes that no writer makes on purpose: the header
// announces the data's size unless told otherwise.
class TarEntry {
 public:
  TarEntry(std::string name, char type = '0', std::string data = {})
      : name_(std::move(name)), type_(type), data_(std::move(data)), size_(data_.size()) {}
  TarEntry& announcing(std::uint64_t size) {
    // Changes only the number in the header; bytes() still writes and pads the data by its real
    // length.
    size_ = size;
    return *this;
  }
  TarEntry& linking_to(std::string target) {
    link_ = std::move(target);
    return *this;
  }
  // An old GNU header: its own magic, and bytes 345 to 499 hold times and offsets, not the
  // name's prefix as in ustar.
  TarEntry& old_gnu(std::string tail) {
    // The explicit length keeps the NUL at the end, which a plain C string would lose. The field
    // takes magic and version together, 8 bytes.
    magic_ = std::string("ustar  \0", 8);
    tail_ = std::move(tail);
    return *this;
  }
  std::string bytes() const;

 private:
  std::string name_;
  char type_;
  std::string data_;
  std::uint64_t size_;
  std::string link_;
  // The literal is in two parts because a backslash followed by three zeros would be read as one
  // octal escape, giving one NUL instead of a NUL and two digits.
  std::string magic_ = std::string(
      "ustar\0"
      "00",
      8);
  std::string tail_;
};

// A tar number field: width - 1 octal digits with leading zeros, then a NUL. octal(16, 12) gives
// 00000000020 and the NUL. Digits that do not fit are dropped from the front.
std::string octal(std::uint64_t value, std::size_t width) {
  std::string text(width - 1, '0');
  for (std::size_t i = width - 1; i-- > 0 && value > 0; value /= 8) {
    text[i] = static_cast<char>('0' + value % 8);
  }
  return text + '\0';
}

std::string TarEntry::bytes() const {
  std::string block(512, '\0');
  const auto put = [&](std::size_t at, const std::string& text) {
    block.replace(at, text.size(), text);
  };
  // Cutting the text to the field's size keeps a long name from running into the mode field at
  // 100.
  put(0, name_.substr(0, 100));
  put(100, octal(0644, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size_, 12));
  put(136, octal(1'600'000'000, 12));
  // The checksum is defined over the header with its own field read as eight spaces, so these must
  // be in place before the sum is taken.
  put(148, std::string(8, ' '));
  block[156] = type_;
  put(157, link_.substr(0, 100));
  put(257, magic_);
  put(345, tail_.substr(0, 155));
  unsigned sum = 0;
  // The bytes are added as unsigned values; a signed char would give another sum for bytes above
  // 0x7F.
  for (unsigned char c : block) sum += c;
  // Six digits, a NUL and a space fill the 8 bytes of the field.
  put(148, octal(sum, 7) + ' ');
  std::string padded = data_;
  // Data is padded with NULs to whole 512-byte blocks: 700 bytes become 1024, and no data stays at
  // none.
  padded.resize((data_.size() + 511) / 512 * 512, '\0');
  return block + padded;
}

// Two zero blocks of 512 bytes mark the end of a tar archive.
std::string tar_end() { return std::string(1024, '\0'); }

// One pax extended header record.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // The length at the front counts its own digits, so it is raised until it agrees with itself.
  // For size=20 the body has 9 bytes; 10 fails because two digits make 11, and 11 fits, giving "11
  // size=20" and a newline.
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

// The unpacked tree as "name: kind" lines: files with size and mode, folders with mode, links
// with their target.
std::map<std::string, std::string> tree_of(const fs::path& folder) {
  std::map<std::string, std::string> tree;
  // The iterator does not follow links to folders by default, so a link gives one line and a link
  // to ".." cannot send the walk in circles.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(folder).string();
    struct stat info {};
    ::lstat(it->path().c_str(), &info);
    char mode[8];
    // The mask keeps the setuid, setgid and sticky bits, so one that survived unpacking would show
    // up as 4755 instead of 0755.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    if (S_ISLNK(info.st_mode)) {
      tree[name] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(info.st_mode)) {
      tree[name] = std::string("folder ") + mode;
    } else {
      tree[name] = "file " + std::to_string(info.st_size) + " " + mode;
    }
  }
  return tree;
}

TEST(UnpackArchive, WritesFilesFoldersAndLinksWithTheArchivesModesInEveryTarFormat) {
  // Longer than a ustar name field: a prefix in ustar, a record in pax, a long-name entry in
  // GNU archives.
  const std::string long_name =
      "VARNEL.app/Contents/Resources/" + std::string(80, 'n') + "/" + std::string(60, 'n');
  for (const int format :
       {ARCHIVE_FORMAT_TAR_USTAR, ARCHIVE_FORMAT_TAR_PAX_RESTRICTED, ARCHIVE_FORMAT_TAR_GNUTAR}) {
    SCOPED_TRACE(format);
    testing::TempDir root;
    const fs::path into = root.path() / "staging";
    fs::create_directory(into);
    // The entry "./" names the staging folder itself and must add nothing to the tree. Contents,
    // MacOS and Resources have no entries, so the unpacking has to make them as parents of what
    // lies inside.
    const std::string archive = Writer(format)
                                    .folder("./")
                                    .folder("VARNEL.app/", 0755)
                                    .file("VARNEL.app/Contents/MacOS/varnel-launcher", "run", 04755)
                                    .link("VARNEL.app/Contents/Current", "MacOS")
                                    .link("VARNEL.app/Contents/Up", "../Contents/./MacOS/")
                                    .file(long_name, "long", 0600)
                                    .folder("VARNEL.app/Shared", 01777)
                                    // Read-only, yet filled: the mode comes last.
                                    .folder("VARNEL.app/Locked", 0555)
                                    .file("VARNEL.app/Locked/inside", "x", 0444)
                                    .bytes();
    const auto result = unpack_archive(ArchiveBytes::copy_of(archive), into, kCap);
    ASSERT_TRUE(result) << result.error();
    // The special bits are gone: 04755 becomes 0755 and 01777 becomes 0777, while the ordinary
    // bits stay as archived. Link targets keep their exact spelling, even "./" and a closing
    // slash.
    const std::map<std::string, std::string> expected = {
        {"VARNEL.app", "folder 0755"},
        {"VARNEL.app/Contents", "folder 0755"},
        {"VARNEL.app/Contents/MacOS", "folder 0755"},
        {"VARNEL.app/Contents/MacOS/varnel-launcher", "file 3 0755"},
        {"VARNEL.app/Contents/Current", "link MacOS"},
        {"VARNEL.app/Contents/Up", "link ../Contents/./MacOS/"},
        {"VARNEL.app/Contents/Resources", "folder 0755"},
        {"VARNEL.app/Contents/Resources/" + std::string(80, 'n'), "folder 0755"},
        {long_name, "file 4 0600"},
        {"VARNEL.app/Shared", "folder 0777"},
        {"VARNEL.app/Locked", "folder 0555"},
        {"VARNEL.app/Locked/inside", "file 1 0444"},
    };
    EXPECT_EQ(tree_of(into), expected);
    // Creating a file in a folder updates the folder's time, so Locked can match the launcher only
    // if its archived time is set after it was filled. Locked is then made writable again, since
    // nothing can be removed from a 0555 folder without special rights.
    EXPECT_EQ(
        fs::last_write_time(into / "VARNEL.app/Locked").time_since_epoch(),
        fs::last_write_time(into / "VARNEL.app/Contents/MacOS/varnel-launcher").time_since_epoch());
    ::chmod((into / "VARNEL.app/Locked").c_str(), 0755);
  }
}

// Shapes that an earlier, separate listing read differently from the unpacking: now what is
// written is what is checked.
TEST(UnpackArchive, ReadsEveryTarShapeAsItIsWritten) {
  struct Case {
    const char* what;
    std::string archive;
    std::map<std::string, std::string> expected;
  };
  // The pax record says 20 and the header 16, which is 20 in octal. A reader that took the record
  // as octal, or ignored it, would write 16 bytes; the right answer is 20.
  const std::string pax_size = TarEntry("PaxHeaders/f", 'x', pax_record("size", "20")).bytes() +
                               TarEntry("f", '0', std::string(20, 'p')).announcing(16).bytes() +
                               tar_end();
  // The link a/b/here starts in a/b: ".." leads to a, up leads to the top, and a leads back to the
  // folder a, so it stays inside. In the replacement case the last entry wins, and its link may
  // point to a name that does not exist.
  const Case cases[] = {
      {"a pax size is decimal", compressed(pax_size), {{"f", "file 20 0644"}}},
      {"an unknown type letter is a file, and its data counts",
       compressed(TarEntry("odd", 'Z', std::string(700, 'z')).bytes() + tar_end()),
       {{"odd", "file 700 0644"}}},
      {"an old GNU header has no name prefix",
       compressed(TarEntry("VARNEL.app/x", '0', "ab")
                      .old_gnu(octal(1'600'000'000, 12) + octal(1'600'000'000, 12))
                      .bytes() +
                  tar_end()),
       {{"VARNEL.app", "folder 0755"}, {"VARNEL.app/x", "file 2 0644"}}},
      {"a link to a link to a folder inside",
       Writer(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED)
           .folder("a/b")
           .link("a/up", "..")
           .link("a/b/here", "../up/a")
           .bytes(),
       {{"a", "folder 0755"},
        {"a/b", "folder 0755"},
        {"a/up", "link .."},
        {"a/b/here", "link ../up/a"}}},
      {"a link that loops never resolves, so it leads nowhere",
       Writer(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED).link("loop", "loop/..").bytes(),
       {{"loop", "link loop/.."}}},
      {"a later entry replaces a file of the same name",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).file("f", "first").link("f", "g").bytes(),
       {{"f", "link g"}}},
      {"several gzip members are one gzip stream",
       [] {
         // The cut after 512 bytes puts the header in the first gzip member and the data in the
         // second, so stopping at the end of the first member would lose the contents.
         const std::string tar = TarEntry("m", '0', "m").bytes() + tar_end();
         return compressed(tar.substr(0, 512)) + compressed(tar.substr(512));
       }(),
       {{"m", "file 1 0644"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const fs::path into = root.path() / "staging";
    fs::create_directory(into);
    const auto result = unpack_archive(ArchiveBytes::copy_of(c.archive), into, kCap);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(tree_of(into), c.expected);
  }
}

TEST(UnpackArchive, RefusesWhatBreaksARuleAndRemovesTheFolder) {
  // The record gives the real length in decimal while the header claims 1024. With 1048577, one
  // byte over the cap, an octal reading that stops at the digit 8 would see 104, which is 68 and
  // far below the cap.
  const auto pax = [](const std::string& size) {
    return compressed(
        TarEntry("PaxHeaders/f", 'x', pax_record("size", size)).bytes() +
        TarEntry("f", '0', std::string(std::stoul(size), 'p')).announcing(1024).bytes() +
        tar_end());
  };
  const std::string tar = TarEntry("f", '0', "f").bytes() + tar_end();
  // Cutting 12 bytes off this stream removes the 8-byte gzip trailer and the last 4 bytes of
  // compressed data, so it ends before it is complete.
  const std::string tar_gz = compressed(tar);
  struct Case {
    const char* what;
    std::string archive;
    // Only the start of the cause has to match, so the error may go on with details.
    std::string cause;
  };
  // The two files that add up hold 524,288 and 524,289 bytes, each under the cap but together one
  // byte over. Links are judged by where they really lead: top/.. looks like the staging folder,
  // but top is that folder, so ".." leaves it. The link made after the one that uses it shows that
  // a verdict at the first entry would come too early. From VARNEL.app, ../../x is one step too
  // high, although a prefix a/b/c/d would hide that.
  const Case cases[] = {
      // Not a tar archive in one gzip stream.
      {"a bare tar", tar, kUnpackNotTarGz},
      {"a zip", Writer(ARCHIVE_FORMAT_ZIP, {}).file("VARNEL.app/x", "zip").bytes(),
       kUnpackNotTarGz},
      {"a zip in gzip", compressed(Writer(ARCHIVE_FORMAT_ZIP, {}).file("x", "zip").bytes()),
       kUnpackNotTarGz},
      {"a gzip inside the gzip", compressed(tar_gz), kUnpackNotTarGz},
      {"a compress member after the gzip member", tar_gz + compressed(tar, ARCHIVE_FILTER_COMPRESS),
       kUnpackTrailingBytes},
      {"bytes after the gzip stream", tar_gz + "trailing", kUnpackTrailingBytes},
      {"a gzip stream cut short", tar_gz.substr(0, tar_gz.size() - 12), kUnpackUnreadable},
      {"not an archive at all", std::string(3000, 'x'), kUnpackNotTarGz},
      // Too much data, however it is announced.
      {"a bomb: 64 MiB of zeros in a small archive",
       Writer(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED).zeros("VARNEL.app/bomb", 64 << 20).bytes(),
       kUnpackTooLarge},
      {"files that add up past the cap",
       Writer(ARCHIVE_FORMAT_TAR_USTAR)
           .file("a", std::string(kCap / 2, 'a'))
           .file("b", std::string(kCap / 2 + 1, 'b'))
           .bytes(),
       kUnpackTooLarge},
      {"a pax size over the cap that octal would read as under it", pax("1048577"),
       kUnpackTooLarge},
      {"an unknown type letter with data past the cap",
       compressed(TarEntry("odd", 'Z', std::string(kCap + 1, 'z')).bytes() + tar_end()),
       kUnpackTooLarge},
      // Kinds of entry.
      {"a FIFO", Writer(ARCHIVE_FORMAT_TAR_USTAR).fifo("VARNEL.app/pipe").bytes(),
       kUnpackUnsupportedKind},
      {"a hand-made FIFO with data",
       compressed(TarEntry("pipe", '6', std::string(512, 'f')).bytes() + tar_end()),
       kUnpackUnsupportedKind},
      {"a device", compressed(TarEntry("dev", '3').bytes() + tar_end()), kUnpackUnsupportedKind},
      {"a hard link",
       Writer(ARCHIVE_FORMAT_TAR_PAX_RESTRICTED).file("a", "a").hard_link("b", "a").bytes(),
       kUnpackHardLink},
      // Names.
      {"an absolute name", Writer(ARCHIVE_FORMAT_TAR_USTAR).file("/tmp/x", "x").bytes(),
       kUnpackUnsafeName},
      {"a '..' part", Writer(ARCHIVE_FORMAT_TAR_USTAR).file("a/../../x", "x").bytes(),
       kUnpackUnsafeName},
      // Links.
      {"a link to an absolute path",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).link("VARNEL.app/passwd", "/etc/passwd").bytes(),
       kUnpackLinkOutside},
      {"a link above the folder",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).link("VARNEL.app/Contents/up", "../../..").bytes(),
       kUnpackLinkOutside},
      {"a link whose '..' follows a link to the top",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).link("top", ".").link("out", "top/..").bytes(),
       kUnpackLinkOutside},
      {"a link that leads outside only through a link made after it",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).link("out", "later/..").link("later", ".").bytes(),
       kUnpackLinkOutside},
      {"an old GNU link whose header tail would have made it look deeper",
       compressed(TarEntry("VARNEL.app/up", '2').linking_to("../../x").old_gnu("a/b/c/d").bytes() +
                  tar_end()),
       kUnpackLinkOutside},
      {"a file written through a link made before it",
       Writer(ARCHIVE_FORMAT_TAR_USTAR)
           .folder("real")
           .link("VARNEL.app", "real")
           .file("VARNEL.app/x", "x")
           .bytes(),
       kUnpackThroughLink},
      {"a file written through a link leading outside",
       Writer(ARCHIVE_FORMAT_TAR_USTAR).link("up", "..").file("up/x", "x").bytes(),
       kUnpackLinkOutside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    const fs::path into = root.path() / "staging";
    fs::create_directory(into);
    const auto result = unpack_archive(ArchiveBytes::copy_of(c.archive), into, kCap);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().rfind(std::string(kUnpackFailed) + ": " + c.cause, 0), 0u)
        << result.error();
    // The test created this folder itself, so its absence shows that a refusal removes the target
    // along with anything already unpacked into it.
    EXPECT_FALSE(fs::exists(into));
    // Nothing reached the folder around it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 0);
  }
}

}  // namespace
}  // namespace varnel
