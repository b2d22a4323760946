// Failures travel as values; only main turns them into a message and an exit status.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tazmel {

enum class ExitStatus : int {
  kDone = 0,
  kFileFailure = 1,  // a file could not be read, was inconsistent or could not be written
  kBadCommandLine = 2,
};

struct Error {
  ExitStatus status;
  std::string message;  // without the "tazmel: " prefix
};

inline Error fileError(std::string message) {
  return {ExitStatus::kFileFailure, std::move(message)};
}
inline Error commandLineError(std::string message) {
  return {ExitStatus::kBadCommandLine, std::move(message)};
}

// Either a value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T& value() { return std::get<T>(state_); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success carries nothing; failure carries the error. Success is cheap to make and to check,
// as it is made once per entry on the hot paths.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// Lets a failure go on purpose: each call says why nothing is lost by it.
inline void ignoreFailure(const Status&) {}

}  // namespace tazmel
