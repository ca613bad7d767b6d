// Failures travel as values: a Result holds either the value or the Spanish
// text that the interface shows to the user.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorvel {

// The failure side of a Result: one text, plain or coded ("CODE: message").
struct Failure {
  std::string text;
};

inline Failure fail(std::string text) { return Failure{std::move(text)}; }

// Coded failure: `code` in upper case, a colon, a blank and `message`.
inline Failure fail_coded(std::string_view code, std::string_view message) {
  std::string text(code);
  text += ": ";
  text += message;
  return Failure{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure) : data_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(data_).text; }
  Failure failure() const { return std::get<1>(data_); }

 private:
  std::variant<T, Failure> data_;
};

// Result of an operation that only acts.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}  // NOLINT

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return failure_.text; }
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace quorvel

// Evaluates `expr` (a Result); on failure returns its Failure from the
// enclosing function.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define TRY(expr)                                       \
  do {                                                  \
    auto&& QV_CONCAT(qv_try_, __LINE__) = (expr);       \
    if (!QV_CONCAT(qv_try_, __LINE__).ok())             \
      return QV_CONCAT(qv_try_, __LINE__).failure();    \
  } while (false)

// Declares `var` from the value of `expr` (a Result), or returns its Failure.
#define TRY_ASSIGN(var, expr)                                   \
  auto QV_CONCAT(qv_tmp_, __LINE__) = (expr);                   \
  if (!QV_CONCAT(qv_tmp_, __LINE__).ok())                       \
    return QV_CONCAT(qv_tmp_, __LINE__).failure();              \
  var = std::move(QV_CONCAT(qv_tmp_, __LINE__)).value()
