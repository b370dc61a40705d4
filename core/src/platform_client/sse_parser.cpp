#include "platform_client/sse_parser.hpp"

#include <cstring>
#include <optional>

#include "platform/json/raw.hpp"
#include "platform/text/trim.hpp"
#include "platform/text/utf8.hpp"

namespace kestro::core {
namespace {

// Appends the valid UTF-8 of `in` to `out`, each maximal invalid subpart as one U+FFFD. A sequence
// that is valid so far but cut off by the end of `in` is not decoded: its start is returned, so the
// caller can carry it over to the next chunk.
std::size_t decode_utf8(std::string_view in, std::string& out) {
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (run < n && static_cast<unsigned char>(in[run]) < 0x80) ++run;
    out.append(in.substr(i, run - i));
    i = run;
    if (i == n) break;
    const text::Utf8Step step = text::utf8_step(in, i);
    if (step.truncated) return i;
    if (step.valid) {
      out.append(in.substr(i, step.length));
    } else {
      out += text::kReplacementCharacter;
    }
    i += step.length;
  }
  return n;
}

// Appends `text` with every "\r\n" as "\n".
void append_normalised(std::string& out, std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t cr = text.find("\r\n", start);
    if (cr == std::string_view::npos) break;
    out.append(text.substr(start, cr - start));
    start = cr + 1;  // keep the "\n"
  }
  out.append(text.substr(start));
}

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && std::memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// Calls `f` with each line of `block`: split at "\n", a "\r" before a "\n" dropped with it.
template <class F>
void for_each_line(std::string_view block, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = block.find('\n', start);
    if (end == std::string_view::npos) {
      f(block.substr(start));
      return;
    }
    std::string_view line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = end + 1;
  }
}

// The value of a "data:" line, white space at its start removed.
std::optional<std::string_view> data_rest(std::string_view line) {
  if (!starts_with(line, "data:")) return std::nullopt;
  return text::trim_start(line.substr(5));
}

}  // namespace

std::vector<SseEvent> SseParser::push(std::string_view chunk) {
  std::string& decoded = scratch_;
  decoded.clear();
  if (held_cr_) decoded.push_back('\r');
  held_cr_ = false;
  std::size_t consumed = 0;
  if (held_bytes_.empty()) {
    consumed = decode_utf8(chunk, decoded);
    held_bytes_.assign(chunk.substr(consumed));
  } else {
    // Few bytes are carried over, so joining them with the chunk costs one chunk's copy.
    std::string joined = held_bytes_ + std::string(chunk);
    consumed = decode_utf8(joined, decoded);
    held_bytes_ = joined.substr(consumed);
  }
  if (!decoded.empty() && decoded.back() == '\r') {
    decoded.pop_back();
    held_cr_ = true;
  }

  // Only the new text (and the one character before it) can complete a separator: no rescans.
  std::size_t search_from = text_.empty() ? 0 : text_.size() - 1;
  append_normalised(text_, decoded);

  std::vector<SseEvent> events;
  std::size_t head = 0;
  while (true) {
    std::size_t separator = text_.find("\n\n", search_from);
    if (separator == std::string::npos) break;
    if (auto event = parse_sse_event(std::string_view(text_).substr(head, separator - head))) {
      events.push_back(std::move(*event));
    }
    head = separator + 2;
    search_from = head;
  }
  if (head > 0) text_.erase(0, head);
  return events;
}

std::optional<SseEvent> parse_sse_event(std::string_view block) {
  SseEvent event;
  bool field_seen = false;
  std::size_t data_count = 0;
  std::size_t data_size = 0;
  std::string_view first_data;
  for_each_line(block, [&](std::string_view line) {
    if (line.empty() || line.front() == ':') return;
    field_seen = true;
    if (starts_with(line, "event:")) {
      event.event = std::string(text::trim(line.substr(6)));
    } else if (auto data = data_rest(line)) {
      if (data_count++ == 0) first_data = *data;
      data_size += data->size();
    }
  });

  if (!field_seen) return std::nullopt;
  if (data_count == 0) return event;

  // A second pass joins the lines into one exactly sized buffer; one line needs no copy at all.
  std::string joined;
  std::string_view text = first_data;
  if (data_count > 1) {
    joined.reserve(data_size + data_count - 1);
    std::size_t index = 0;
    for_each_line(block, [&](std::string_view line) {
      if (auto data = data_rest(line)) {
        if (index++ > 0) joined.push_back('\n');
        joined.append(*data);
      }
    });
    text = joined;
  }
  // The shared parser refuses data nested past its limit, so readers of the data never recurse unbounded.
  if (auto value = json::parse_value(text)) event.data = std::move(*value);
  return event;
}

std::optional<SseCursor> extract_sse_cursor(const nlohmann::json& value, std::string_view version_member) {
  if (!value.is_object()) return std::nullopt;
  auto epoch = value.find("epoch");
  if (epoch == value.end() || !epoch->is_string()) return std::nullopt;
  std::string_view trimmed = text::trim(epoch->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;

  auto version = value.find(std::string(version_member));
  if (version == value.end()) return std::nullopt;
  std::uint64_t number = 0;
  if (version->is_number_unsigned()) {
    number = version->get<std::uint64_t>();
  } else if (version->is_number_integer() && version->get<std::int64_t>() >= 0) {
    number = static_cast<std::uint64_t>(version->get<std::int64_t>());
  } else {
    return std::nullopt;
  }
  return SseCursor{std::string(trimmed), number};
}

}  // namespace kestro::core
