#pragma once
// The secret values this process knows (tokens, API keys, a pending sign-in's code and verifier),
// kept in named slots by their owners and replaced by "[REDACTED]" wherever text leaves the process:
// every log record (the facade applies it before any sink sees one) and every error text the window
// is answered with. Marker-based masking catches secrets nobody registered; this catches the ones
// that arrive without a marker, such as a provider echoing the key in its error body.
#include <string>
#include <string_view>
#include <vector>

namespace kestro::log {

inline constexpr std::string_view kRedacted = "[REDACTED]";
// Shorter values would mask ordinary words.
inline constexpr std::size_t kMinSecretCharacters = 8;

// Replaces what the slot held with `values`; blank values and values under kMinSecretCharacters
// characters are not kept.
void set_secrets(std::string_view slot, std::vector<std::string> values);
inline void set_secret(std::string_view slot, std::string value) {
  std::vector<std::string> values;
  values.push_back(std::move(value));
  set_secrets(slot, std::move(values));
}
void clear_secrets(std::string_view slot);
// Every slot whose name starts with `prefix`.
void clear_secrets_with_prefix(std::string_view prefix);

// `text` with every known secret replaced by "[REDACTED]" (longer secrets first, so one that contains
// another goes whole). Applying it twice changes nothing.
std::string redact_secrets(std::string_view text);

// `text` as one line: carriage returns and line feeds become the two characters "\r" and "\n", so an
// entry can never forge a line of its own.
std::string one_line(std::string_view text);

}  // namespace kestro::log
