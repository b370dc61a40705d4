#pragma once
// Pieces shared by the URL parser, its host parser and the form encoding; not part of the API.
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kestro::url::detail {

// The percent-encode sets of the URL Standard, each a superset of the one before, except
// that the special-query set extends the query set only and the fragment set the C0 set only.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

void append_percent(std::string& out, unsigned char byte);  // "%XX", upper-case hex
bool in_encode_set(unsigned char byte, EncodeSet set);
// Appends `byte`, percent-encoded when it is in `set`.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);
std::string percent_decode(std::string_view text);

// The host parser: a special host is decoded, lower-cased and checked (or read as an IPv4
// address), a non-special one kept as an opaque host; "[...]" is an IPv6 address either way.
// The result is the host's serialization.
tl::expected<std::string, std::string> parse_host(std::string_view input, bool special);

}  // namespace kestro::url::detail
