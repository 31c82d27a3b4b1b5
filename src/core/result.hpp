#pragma once
// A value or the one error text that a command answers in its place.
// g++ 12 has no std::expected, so this is the project's small stand-in.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace yeru {

// The failure side of a Result: one user-facing text, exactly as a command rejects with it.
struct Error {
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return m_state.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(m_state);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(m_state);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(m_state));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(m_state).text;
  }
  // The failure as an Error, to pass up to a caller of another Result type.
  Error take_error() && {
    assert(!ok());
    return std::get<1>(std::move(m_state));
  }

 private:
  std::variant<T, Error> m_state;
};

// Success without a value, or an error text.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error.text)), m_failed(true) {}  // NOLINT

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const {
    assert(!ok());
    return m_error;
  }
  Error take_error() && {
    assert(!ok());
    return Error{std::move(m_error)};
  }

 private:
  std::string m_error;
  bool m_failed = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace yeru
