#pragma once
// The platform's server-sent event stream: bytes of one connection in, events out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestro::core {

struct SseEvent {
  std::string event = "message";
  // The block's data lines joined with "\n", read as one JSON value; absent when there are none
  // or they are not valid JSON.
  std::optional<nlohmann::json> data;

  bool operator==(const SseEvent&) const = default;
};

// The watermark an event's data carries.
struct SseCursor {
  std::string epoch;
  std::uint64_t version = 0;

  bool operator==(const SseCursor&) const = default;
};

// One parser per connection; never shared between connections, so a dropped connection's
// leftover text is never joined with the next one.
class SseParser {
 public:
  // Takes the raw bytes of one chunk and returns the events whose blocks it ended, in stream order.
  // A UTF-8 sequence or a "\r\n" cut between chunks is joined with the next chunk; only invalid
  // bytes become U+FFFD.
  std::vector<SseEvent> push(std::string_view chunk);

  // The decoded text not yet cut into blocks (never holds "\n\n").
  std::string_view pending_text() const { return text_; }

 private:
  std::string text_;
  std::string held_bytes_;  // an incomplete UTF-8 sequence at the end of the last chunk
  bool held_cr_ = false;    // a "\r" that ended the last chunk
  std::string scratch_;     // one chunk's decoded text, kept to spare an allocation per chunk
};

// Reads one block (without its separator); nothing when the block holds no field line.
std::optional<SseEvent> parse_sse_event(std::string_view block);

// The cursor of an event's data: a non-blank "epoch" string and an unsigned integer under `version_member`.
std::optional<SseCursor> extract_sse_cursor(const nlohmann::json& value, std::string_view version_member);

}  // namespace kestro::core
