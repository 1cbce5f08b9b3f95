// The engine's output stream as the reader frames it into lines, arriving in reads of sizes
// the input chooses. A small line limit stands in for the real one, so over-long lines are
// reached: they must be dropped whole without being held, and every other line handed over.
#include <algorithm>
#include <string>
#include <vector>

#include "check.hpp"
#include "engine/line_framer.hpp"

namespace {

constexpr std::size_t kLimit = 64;

// The lines a framer with `limit` must hand over, worked out from the whole stream at once.
std::vector<std::string> expected_lines(std::string_view stream, std::size_t limit) {
  std::vector<std::string> lines;
  for (auto at = stream.find('\n'); at != std::string_view::npos; at = stream.find('\n')) {
    std::string_view line = stream.substr(0, at);
    if (line.size() <= limit) {
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.emplace_back(line);
    }
    stream.remove_prefix(at + 1);
  }
  if (!stream.empty() && stream.size() <= limit) lines.emplace_back(stream);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  using varnel::fuzz::require;
  if (size == 0) return 0;
  // The first byte picks the read size; the rest is the stream.
  const std::size_t read_size = 1 + data[0] % 97;
  const std::string_view stream = varnel::fuzz::as_text(data + 1, size - 1);

  varnel::LineFramer framer(kLimit);
  std::vector<std::string> lines;
  const auto take = [&](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t at = 0; at < stream.size(); at += read_size) {
    framer.feed(stream.substr(at, read_size), take);
    require(framer.buffered() <= kLimit, "the framer never holds more than one line's limit");
  }
  framer.finish(take);
  require(lines == expected_lines(stream, kLimit),
          "every line within the limit is handed over, in order, whatever the read sizes");
  return 0;
}
