#pragma once
// One command call from a page: its name, its one JSON argument object, the calling window, and the
// responder that answers it exactly once (with JSON or with an error text). A call can be moved to
// another thread; its answer travels back to the page from wherever it is given.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/desktop/permissions.hpp"
#include "platform/json/record.hpp"

namespace kestro::desktop {

class App;
class Window;

// ok: payload is the result's JSON text; otherwise payload is the error text.
using ReplySink = std::function<void(bool ok, std::string payload)>;

class Responder {
 public:
  explicit Responder(ReplySink sink);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A call dropped without an answer is answered with an error, so no page waits for ever.
  ~Responder();

  void resolve_json(std::string json_text);
  void resolve(const nlohmann::json& value);
  // The error text goes out with every registered secret replaced (platform/log/secrets.hpp).
  void reject(std::string error);
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, std::string payload);
  ReplySink sink_;
};

// JSON text of a command's value: records in their window form, nlohmann values compact.
template <class T>
std::string reply_text(const T& value) {
  return json::window_text(value);
}

// "invalid args `{key}` for command `{name}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
// "command {name} missing required key {key}"
std::string missing_key_text(std::string_view command, std::string_view key);
// The text for a state object the application has not registered.
std::string state_not_managed_text(std::string_view key, std::string_view command);

class Invoke {
 public:
  Invoke(App& app, std::string window_label, Origin origin, std::string name, nlohmann::json args, Responder responder);

  App& app() const { return *app_; }
  Window window() const;
  const std::string& window_label() const { return window_label_; }
  Origin origin() const { return origin_; }
  const std::string& name() const { return name_; }
  const nlohmann::json& args() const { return args_; }

  // The value under key, read by T's JSON reader. Missing (or args not an object): the missing-key
  // text; null or a value the reader refuses: the reader's text; both inside the invalid-args text.
  template <class T>
  tl::expected<T, std::string> arg(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr) return tl::unexpected(invalid_args_text(key, name_, missing_key_text(name_, key)));
    auto read = json::read<T>(*value);
    if (!read) return tl::unexpected(invalid_args_text(key, name_, read.error()));
    return std::move(*read);
  }

  // Missing or null: none; another value must read as T.
  template <class T>
  tl::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return std::optional<T>{};
    auto read = json::read<T>(*value);
    if (!read) return tl::unexpected(invalid_args_text(key, name_, read.error()));
    return std::optional<T>{std::move(*read)};
  }

  // The application state of type T; key names it in the error when it is not registered.
  template <class T>
  tl::expected<std::shared_ptr<T>, std::string> state(std::string_view key) const;

  void resolve(const nlohmann::json& value) { responder_.resolve(value); }
  void resolve_json(std::string json_text) { responder_.resolve_json(std::move(json_text)); }
  void reject(std::string error) { responder_.reject(std::move(error)); }
  bool answered() const { return responder_.answered(); }

  // Answers with the value (null for void) or the error text.
  template <class T>
  void respond(const tl::expected<T, std::string>& result) {
    if (!result) {
      reject(result.error());
    } else if constexpr (std::is_void_v<T>) {
      resolve_json("null");
    } else {
      resolve_json(reply_text(*result));
    }
  }

 private:
  const nlohmann::json* find(std::string_view key) const;

  App* app_;
  std::string window_label_;
  Origin origin_;
  std::string name_;
  nlohmann::json args_;
  Responder responder_;
};

}  // namespace kestro::desktop
