/*
 * Keeps secret values by slot and replaces them in text. Changes go through the slots under one
 * mutex and end in rebuild, which publishes a fresh flat list; redact_secrets copies the pointer
 * to that list under the lock and searches without it. Filtering happens on the way in, so the
 * search can rely on each value being non-empty and foreign to the replacement text.
 */
#include "platform/log/secrets.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace kestro::log {
namespace {

struct SecretRegistry {
  std::mutex mutex;
  std::map<std::string, std::vector<std::string>, std::less<>> slots;
  // Every value of every slot, longest first; rebuilt on change so readers only copy a pointer.
  std::shared_ptr<const std::vector<std::string>> values = std::make_shared<const std::vector<std::string>>();

  void rebuild() {
    auto all = std::make_shared<std::vector<std::string>>();
    for (const auto& [slot, held] : slots) all->insert(all->end(), held.begin(), held.end());
    // Length decides the order: with abcdefgh and abcdefghij both held, replacing the shorter
    // first would leave ij in the text.
    std::sort(all->begin(), all->end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    all->erase(std::unique(all->begin(), all->end()), all->end());
    values = std::move(all);
  }
};

SecretRegistry& registry() {
  static SecretRegistry instance;
  return instance;
}

// Skips UTF-8 continuation bytes, so 密码 counts as 2 characters, not 6.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

// REDACTED has eight characters, yet is refused by the last test.
bool keepable(const std::string& value) {
  // A value inside the replacement text itself would make masking change its own output.
  return !is_blank(value) && character_count(value) >= kMinSecretCharacters &&
         kRedacted.find(value) == std::string_view::npos;
}

}  // namespace

// An empty list, given or left after filtering, removes the slot, so new values that are all
// refused still drop the old ones.
void set_secrets(std::string_view slot, std::vector<std::string> values) {
  std::erase_if(values, [](const std::string& value) { return !keepable(value); });
  SecretRegistry& reg = registry();
  std::lock_guard guard(reg.mutex);
  if (values.empty()) {
    if (auto found = reg.slots.find(slot); found != reg.slots.end()) reg.slots.erase(found);
  } else {
    reg.slots[std::string(slot)] = std::move(values);
  }
  reg.rebuild();
}

void clear_secrets(std::string_view slot) { set_secrets(slot, {}); }

void clear_secrets_with_prefix(std::string_view prefix) {
  SecretRegistry& reg = registry();
  std::lock_guard guard(reg.mutex);
  std::erase_if(reg.slots, [&](const auto& entry) { return entry.first.starts_with(prefix); });
  reg.rebuild();
}

std::string redact_secrets(std::string_view text) {
  std::shared_ptr<const std::vector<std::string>> values;
  {
    SecretRegistry& reg = registry();
    std::lock_guard guard(reg.mutex);
    values = reg.values;
  }
  std::string out(text);
  for (const auto& secret : *values) {
    // Resumes after the inserted text, so the loop does not scan its own replacement.
    for (std::size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kRedacted.size())) {
      out.replace(at, secret.size(), kRedacted);
    }
  }
  return out;
}

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kestro::log
