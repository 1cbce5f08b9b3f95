#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varnel {

// The longest engine line the launcher keeps. Output that runs on without a line feed would
// otherwise be held in memory whole.
inline constexpr std::size_t kMaxEngineLineBytes = 8 * 1024 * 1024;

// Cuts a byte stream into lines at each line feed, whatever sizes the reads come in.
// A carriage return right before the line feed is dropped; finish() hands over a last
// line that had no line feed. A line longer than `max_line` bytes (its carriage return
// counted) is discarded up to its line feed without being held, so at most `max_line`
// bytes are ever buffered; the lines after it are handed over as usual.
class LineFramer {
 public:
  explicit LineFramer(std::size_t max_line = kMaxEngineLineBytes) : max_line_(max_line) {}

  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    for (auto at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n')) {
      keep(bytes.substr(0, at));
      if (!discarding_) {
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        on_line(std::string_view(pending_));
      }
      pending_.clear();
      discarding_ = false;
      bytes.remove_prefix(at + 1);
    }
    keep(bytes);
  }

  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!discarding_ && !pending_.empty()) on_line(std::string_view(pending_));
    pending_.clear();
    discarding_ = false;
  }

  // Bytes held for the line not yet ended.
  std::size_t buffered() const { return pending_.size(); }

 private:
  void keep(std::string_view part) {
    if (discarding_) return;
    if (part.size() > max_line_ - pending_.size()) {
      discarding_ = true;
      std::string().swap(pending_);
      return;
    }
    pending_.append(part);
  }

  std::size_t max_line_;
  std::string pending_;
  bool discarding_ = false;
};

}  // namespace varnel
