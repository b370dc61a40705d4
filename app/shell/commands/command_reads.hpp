#pragma once
// How a command reads what it needs, in the order its table row lists: argument keys by their kind,
// shared state objects by type, the application handle. The first item that cannot be had answers
// the call with its text; nothing after it is read and the body does not run.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include <tl/expected.hpp>

#include "models/model_config.hpp"
#include "platform/desktop/app.hpp"
#include "platform/desktop/invoke.hpp"

namespace kestro::shell::commands {

using desktop::Invoke;

// --- Items ----------------------------------------------------------------------------------------

// A text exactly as sent; missing and null are errors.
inline auto text(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.arg<std::string>(key); };
}
// Absent and null both mean not given.
inline auto optional_text(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.optional_arg<std::string>(key); };
}
inline auto optional_bool(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.optional_arg<bool>(key); };
}
inline auto optional_u32(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.optional_arg<std::uint32_t>(key); };
}
template <class R>
auto record(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.arg<R>(key); };
}
// A configuration as the window sends it: lenient reading, then normalised against the built-in catalog.
inline auto model_config(std::string_view key) {
  return [key](const Invoke& invoke) -> tl::expected<core::ModelConfig, std::string> {
    auto wire = invoke.arg<core::ModelConfigWire>(key);
    if (!wire) return tl::unexpected(wire.error());
    return core::normalize_model_config(std::move(*wire));
  };
}
template <class S>
auto state(std::string_view key) {
  return [key](const Invoke& invoke) { return invoke.state<S>(key); };
}
inline auto app() {
  return [](const Invoke& invoke) -> tl::expected<desktop::App*, std::string> { return &invoke.app(); };
}
// The token the application's exit requests: network bodies pass it on so that they end with it.
inline auto exit_token() {
  return [](const Invoke& invoke) -> tl::expected<std::stop_token, std::string> {
    return invoke.app().worker_stop_token();
  };
}

// --- Reading and answering ------------------------------------------------------------------------

template <class Item>
using item_t = typename std::invoke_result_t<const Item&, const Invoke&>::value_type;

template <class... Items>
tl::expected<std::tuple<item_t<Items>...>, std::string> read_in_order(const Invoke& invoke, const Items&... items);

template <class First, class... Rest>
tl::expected<std::tuple<item_t<First>, item_t<Rest>...>, std::string> read_first(const Invoke& invoke,
                                                                                 const First& first,
                                                                                 const Rest&... rest) {
  auto head = first(invoke);
  if (!head) return tl::unexpected(head.error());
  auto tail = read_in_order(invoke, rest...);
  if (!tail) return tl::unexpected(tail.error());
  return std::tuple_cat(std::tuple<item_t<First>>(std::move(*head)), std::move(*tail));
}

template <class... Items>
tl::expected<std::tuple<item_t<Items>...>, std::string> read_in_order(const Invoke& invoke, const Items&... items) {
  if constexpr (sizeof...(Items) == 0) {
    (void)invoke;
    return std::tuple<>{};
  } else {
    return read_first(invoke, items...);
  }
}

// Reads the items, runs the body with them and answers its value (null for none) or its error text.
template <class Body, class... Items>
void answer(Invoke& invoke, const Body& body, const Items&... items) {
  auto values = read_in_order(invoke, items...);
  if (!values) return invoke.reject(values.error());
  invoke.respond(std::apply(body, std::move(*values)));
}

// --- The table ------------------------------------------------------------------------------------

struct Command {
  bool async = false;  // run on a worker thread, answered from there
  std::function<void(Invoke&)> run;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

template <class Body, class... Items>
Command sync_command(Body body, Items... items) {
  return {false, [body = std::move(body), items...](Invoke& invoke) { answer(invoke, body, items...); }};
}

template <class Body, class... Items>
Command async_command(Body body, Items... items) {
  return {true, [body = std::move(body), items...](Invoke& invoke) { answer(invoke, body, items...); }};
}

// Each command group adds its commands.
void add_platform_session_commands(CommandTable& table);
void add_app_commands(CommandTable& table);
void add_model_catalog_commands(CommandTable& table);
void add_agent_engine_commands(CommandTable& table);
void add_platform_api_commands(CommandTable& table);

}  // namespace kestro::shell::commands
