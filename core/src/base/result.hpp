#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varnel {

// The error side of a Result: one text, exactly as the caller (and finally the page) sees it.
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// A value or the text of why there is none. Errors are values wherever the caller decides
// what to do; exceptions are kept for programming faults.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

struct Done {};
// A result that carries no value on success.
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

}  // namespace varnel
