#pragma once
// A value or the failure that takes its place: the one way a failure travels in this program.
// g++ 12 has no std::expected, so this is the project's small stand-in.
//
//   Result<std::string> read_note(const std::string& path);        // text, or Error{"{path}: ..."}
//   Result<Json, ShareResponse> read_json_body(const ShareRequest&); // value, or the HTTP refusal
//
// TRY(expression) unpacks a Result inside a function that itself returns a Result with the
// same error type: it yields the value, or returns the error from the enclosing function.
//
//   Result<Json> stat_command(framework::CommandCall& call) {
//     auto path = TRY(call.require<std::string>("path"));
//     auto status = TRY(stat_path(path));
//     return status_json(status);
//   }

#include <cassert>
#include <concepts>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace yeru {

// The failure side of most Results: one user-facing text, exactly as a command rejects with it.
struct Error {
  explicit Error(std::string message) : text(std::move(message)) {}
  std::string text;
};

inline Error make_error(std::string text) { return Error{std::move(text)}; }

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // Implicit on purpose: `return value;` and `return error;` both read naturally. Any value
  // that converts to T is accepted, so a handler may return a Json where the Result holds a
  // wider answer type.
  template <class U>
    requires(std::constructible_from<T, U &&> && !std::same_as<std::remove_cvref_t<U>, Result> &&
             !std::same_as<std::remove_cvref_t<U>, E>)
  Result(U&& value) : m_state(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT
  Result(E error) : m_state(std::in_place_index<1>, std::move(error)) {}         // NOLINT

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

  // For the common Error, its text (what a command rejects with); otherwise the error itself.
  decltype(auto) error() const {
    assert(!ok());
    if constexpr (std::is_same_v<E, Error>) {
      return static_cast<const std::string&>(std::get<1>(m_state).text);
    } else {
      return static_cast<const E&>(std::get<1>(m_state));
    }
  }
  // The failure itself, to pass up to a caller whose Result holds another value type.
  E take_error() && {
    assert(!ok());
    return std::get<1>(std::move(m_state));
  }

 private:
  std::variant<T, E> m_state;
};

// Success without a value, or the failure.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : m_error(std::in_place, std::move(error)) {}  // NOLINT

  bool ok() const { return !m_error.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }

  decltype(auto) error() const {
    assert(!ok());
    if constexpr (std::is_same_v<E, Error>) {
      return static_cast<const std::string&>(m_error->text);
    } else {
      return static_cast<const E&>(*m_error);
    }
  }
  E take_error() && {
    assert(!ok());
    return std::move(*m_error);
  }

 private:
  std::optional<E> m_error;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace yeru

// The one early-return helper (a GNU statement expression, which g++ and clang both take):
// the value of a successful Result, or `return` of its error from the enclosing function.
#define TRY(expression)                                                            \
  __extension__({                                                                  \
    auto&& yeru_try_result_ = (expression);                                        \
    if (!yeru_try_result_.ok()) return std::move(yeru_try_result_).take_error();   \
    std::move(yeru_try_result_).value();                                           \
  })
