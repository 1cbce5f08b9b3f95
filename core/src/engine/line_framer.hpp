#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Cuts a byte stream into lines at each line feed, whatever sizes the reads come in.
// A carriage return right before the line feed is dropped; finish() hands over a last
// line that had no line feed.
class LineFramer {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
         at = bytes.find('\n', start)) {
      pending_.append(bytes.substr(start, at - start));
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      on_line(std::string_view(pending_));
      pending_.clear();
      start = at + 1;
    }
    pending_.append(bytes.substr(start));
  }

  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) on_line(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
};

}  // namespace varnel
