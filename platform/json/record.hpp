/*
 * Moves plain structs to and from JSON through templates that walk a schema of member pointers.
 * Reading turns the input into a RawNode tree, and read_value picks a branch by the member's type
 * at compile time, going through read_record for nested structs. One error string is shared by the
 * whole descent: the first failure fills it, returns false, and read_raw hands it to the caller in
 * place of the result. Writing takes one of two walks over the same schemas, one appending text
 * and one building an nlohmann value. A type that has no branch stops the build.
 */
#pragma once
// Typed JSON records. A record is a plain struct that declares its schema once, beside it:
//
//   struct AuthData { std::string access_token; std::int64_t expires_at = 0; ... };
//   inline const auto& json_schema(const AuthData*) {
//     static const auto schema = kestro::json::record<AuthData>("AuthData",
//         kestro::json::required("access_token", &AuthData::access_token),
//         kestro::json::required("expires_at", &AuthData::expires_at));
//     return schema;
//   }
//
// Marks: required (array-required too, unless .not_in_array()), optional (a std::optional member;
// missing and null read as absent; .in_array() makes its array element required, .null_if_absent()
// writes null instead of leaving it out) and defaulted (missing takes the value of a default-built
// struct; null is a type error). Generic code reads the object and the array form, and writes the
// window form (compact, declaration order) and the file form (keys in byte order).
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "platform/json/raw.hpp"
#include "platform/json/write.hpp"

namespace kestro::json {

enum class Mark : std::uint8_t { Required, Optional, Default };

template <class T, class M>
struct Field {
  using Owner = T;
  using Member = M;
  std::string_view name;
  M T::*member;
  Mark mark;
  // Looked at just in the array form, when the array ends before this field's position; the object
  // form goes by mark instead.
  bool array_required;
  // Matters for std::optional members alone; the writers put out other members without asking this
  // flag.
  bool null_when_absent = false;

  // Returns a changed copy, so the calls chain inside a schema expression:
  // optional(...).in_array().null_if_absent() sets both flags and leaves the earlier values as
  // they were.
  constexpr Field in_array() const {
    Field copy = *this;
    copy.array_required = true;
    return copy;
  }
  constexpr Field not_in_array() const {
    Field copy = *this;
    copy.array_required = false;
    return copy;
  }
  constexpr Field null_if_absent() const {
    Field copy = *this;
    copy.null_when_absent = true;
    return copy;
  }
};

template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
  return {name, member, Mark::Required, true};
}
// Deduces M through std::optional<M>, so naming a member that is not a std::optional does not
// compile.
template <class T, class M>
constexpr Field<T, std::optional<M>> optional(std::string_view name, std::optional<M> T::*member) {
  return {name, member, Mark::Optional, false};
}
// No default is stored here. A missing field is simply not written to, so it keeps what read_raw's
// value-initialised struct holds, such as 0 for expires_at = 0.
template <class T, class M>
constexpr Field<T, M> defaulted(std::string_view name, M T::*member) {
  return {name, member, Mark::Default, false};
}

template <class T, class... Fs>
struct Record {
  using Type = T;
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

template <class T, class... Fs>
constexpr Record<T, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_same_v<typename Fs::Owner, T> && ...), "every field must belong to the record");
  return {name, std::tuple<Fs...>(fields...)};
}

template <class T>
concept IsRecord = requires(const T* p) {
  json_schema(p);
};

template <class T>
const auto& schema_of() {
  // The null pointer only selects the overload by its type; json_schema must not dereference it.
  return json_schema(static_cast<const T*>(nullptr));
}

namespace detail {

template <class X>
struct IsOptional : std::false_type {};
template <class X>
struct IsOptional<std::optional<X>> : std::true_type {};
template <class X>
struct IsVector : std::false_type {};
template <class X, class A>
struct IsVector<std::vector<X, A>> : std::true_type {};
// Matches maps keyed by std::string alone, since JSON keys are text; a map with another key type
// ends at the static_assert in read_value.
template <class X>
struct IsMap : std::false_type {};
template <class X, class C, class A>
struct IsMap<std::map<std::string, X, C, A>> : std::true_type {};

inline std::string invalid_type(const RawNode& node, std::string_view expected) {
  return "invalid type: " + describe_unexpected(node) + ", expected " + std::string(expected);
}

// Supplies the type name for error texts. An integer type that is none of these, such as long long
// where std::int64_t is long, is called "integer".
template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  return "integer";
}

// Integers arrive as Int or Uint nodes, and each is range-checked before the cast, so a value
// never wraps. A Float node is an invalid type here, whatever its value.
template <class I>
bool read_integer(const RawNode& node, I& out, std::string& error) {
  constexpr auto name = integer_name<I>();
  if (node.kind == RawNode::Kind::Int) {
    std::int64_t v = node.integer;
    // For an unsigned target the sign is tested before the cast to uint64_t, otherwise -1 would
    // turn into 18446744073709551615 and pass for u64. Reading 300 into u8 compares 300 with 255
    // and reports the value as invalid, expected u8.
    bool fits = std::is_signed_v<I> ? (v >= static_cast<std::int64_t>(std::numeric_limits<I>::min()) &&
                                       v <= static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                                    : (v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<I>::max());
    if (!fits) {
      error = "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name);
      return false;
    }
    out = static_cast<I>(v);
    return true;
  }
  if (node.kind == RawNode::Kind::Uint) {
    std::uint64_t v = node.unsigned_integer;
    // There is no lower bound to test. For i64 the limit is 9223372036854775807, so
    // 9223372036854775808 is refused rather than becoming negative.
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
      error = "invalid value: integer `" + std::to_string(v) + "`, expected " + std::string(name);
      return false;
    }
    out = static_cast<I>(v);
    return true;
  }
  error = invalid_type(node, name);
  return false;
}

template <class X>
bool read_value(const RawNode& node, X& out, std::string& error, bool from_text);

// Fills out from an object by name or from an array by position. On failure out may already hold
// some members, so callers must drop it, as read_raw does.
template <class T>
bool read_record(const RawNode& node, T& out, std::string& error, bool from_text) {
  const auto& schema = schema_of<T>();
  constexpr std::size_t count = std::remove_cvref_t<decltype(schema)>::size;
  // Bridges a run-time index to fields of different types: the fold visits every field and runs
  // action just on the one whose position equals index. The comma with 0 gives both arms of the
  // conditional the same type.
  auto with_field = [&](std::size_t index, auto&& action) {
    std::size_t i = 0;
    bool result = true;
    std::apply([&](const auto&... field) { ((i++ == index ? (result = action(field), 0) : 0), ...); }, schema.fields);
    return result;
  };
  auto read_member = [&](const RawNode& value) {
    return [&](const auto& field) {
      using M = typename std::remove_cvref_t<decltype(field)>::Member;
      M& target = out.*(field.member);
      if constexpr (IsOptional<M>::value) {
        if (value.kind == RawNode::Kind::Null) {
          target.reset();
          return true;
        }
        typename M::value_type inner{};
        if (!read_value(value, inner, error, from_text)) return false;
        target = std::move(inner);
        return true;
      } else {
        return read_value(value, target, error, from_text);
      }
    };
  };

  if (node.kind == RawNode::Kind::Object) {
    static const std::array<std::string_view, count> names = std::apply(
        [](const auto&... field) { return std::array<std::string_view, count>{field.name...}; }, schema.fields);
    // Serves two checks: a key met twice, and after the loop a required field never met.
    std::array<bool, count> seen{};
    for (const auto& [key, value] : node.members) {
      std::size_t index = count;
      for (std::size_t i = 0; i < count; ++i) {
        if (names[i] == key) {
          index = i;
          break;
        }
      }
      // An unknown key is passed over before the duplicate check, so it may even occur twice in a
      // text.
      if (index == count) continue;
      if (seen[index] && from_text) {
        error = "duplicate field `" + key + "`";
        return false;
      }
      seen[index] = true;
      if (!with_field(index, read_member(value))) return false;
    }
    // Runs after all members are read, so a wrong type is reported before a missing field. Of
    // several missing fields the first declared one is named; ok keeps later ones from overwriting
    // the error, since a fold cannot break out.
    std::size_t i = 0;
    bool ok = true;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (ok && !seen[i] && field.mark == Mark::Required) {
               error = "missing field `" + std::string(field.name) + "`";
               ok = false;
             }
             ++i;
           }()),
           ...);
        },
        schema.fields);
    return ok;
  }

  // Elements match fields by declaration order, so reordering a schema changes what this form
  // means.
  if (node.kind == RawNode::Kind::Array) {
    std::size_t given = node.items.size();
    std::size_t i = 0;
    bool ok = true;
    std::apply(
        [&](const auto&... field) {
          (([&] {
             if (!ok) return;
             if (i < given) {
               ok = read_member(node.items[i])(field);
             } else if (field.array_required) {
               // The number reported is this field's position, which can differ from the array's
               // size. With three fields of which the second is .not_in_array(), a one-element
               // array passes the second and fails at the third with "invalid length 2" and "3
               // elements".
               std::string what = "struct " + std::string(schema.name) + " with " + std::to_string(count) +
                                  (count == 1 ? " element" : " elements");
               error = "invalid length " + std::to_string(i) + ", expected " + what;
               ok = false;
             }
             ++i;
           }()),
           ...);
        },
        schema.fields);
    if (!ok) return false;
    if (given > count) {
      error = from_text ? "trailing characters"
                        : "invalid length " + std::to_string(given) + ", expected fewer elements in array";
      return false;
    }
    return true;
  }

  error = invalid_type(node, "struct " + std::string(schema.name));
  return false;
}

template <class X>
bool read_value(const RawNode& node, X& out, std::string& error, bool from_text) {
  if constexpr (std::is_same_v<X, std::string>) {
    if (node.kind != RawNode::Kind::String) {
      error = invalid_type(node, "a string");
      return false;
    }
    out = node.text;
    return true;
  } else if constexpr (std::is_same_v<X, bool>) {
    // bool needs its own branch ahead of the integral one: std::is_integral_v<bool> is true, and
    // read_integer would accept the numbers 0 and 1.
    if (node.kind != RawNode::Kind::Bool) {
      error = invalid_type(node, "a boolean");
      return false;
    }
    out = node.boolean;
    return true;
  } else if constexpr (std::is_integral_v<X>) {
    return read_integer(node, out, error);
  } else if constexpr (std::is_floating_point_v<X>) {
    // Integer nodes are accepted as well, so 5 reads as 5.0. Above 2^53 the conversion rounds:
    // 9007199254740993 becomes 9007199254740992.
    double value = 0;
    if (node.kind == RawNode::Kind::Float) {
      value = node.number;
    } else if (node.kind == RawNode::Kind::Int) {
      value = static_cast<double>(node.integer);
    } else if (node.kind == RawNode::Kind::Uint) {
      value = static_cast<double>(node.unsigned_integer);
    } else {
      error = invalid_type(node, std::is_same_v<X, float> ? "f32" : "f64");
      return false;
    }
    if constexpr (std::is_same_v<X, float>) {
      // Casting a double outside the float range is undefined; saturate to infinity instead.
      if (value > std::numeric_limits<float>::max()) {
        out = std::numeric_limits<float>::infinity();
      } else if (value < -std::numeric_limits<float>::max()) {
        out = -std::numeric_limits<float>::infinity();
      } else {
        out = static_cast<float>(value);
      }
    } else {
      out = value;
    }
    return true;
  } else if constexpr (std::is_same_v<X, nlohmann::json>) {
    // Takes a node of any kind, null included, so even a required member of this type accepts
    // null.
    out = value_from_raw(node);
    return true;
  } else if constexpr (IsOptional<X>::value) {
    // Reached for optionals inside containers and at the top level; read_member handles the
    // optional members of a record itself. In a vector of optionals, null becomes an empty element
    // and keeps its position.
    if (node.kind == RawNode::Kind::Null) {
      out.reset();
      return true;
    }
    typename X::value_type inner{};
    if (!read_value(node, inner, error, from_text)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (IsVector<X>::value) {
    if (node.kind != RawNode::Kind::Array) {
      error = invalid_type(node, "a sequence");
      return false;
    }
    // Collected aside and moved at the end, so a bad element leaves out as it was.
    X result;
    result.reserve(node.items.size());
    for (const auto& item : node.items) {
      typename X::value_type element{};
      if (!read_value(item, element, error, from_text)) return false;
      result.push_back(std::move(element));
    }
    out = std::move(result);
    return true;
  } else if constexpr (IsMap<X>::value) {
    if (node.kind != RawNode::Kind::Object) {
      error = invalid_type(node, "a map");
      return false;
    }
    X result;
    for (const auto& [key, value] : node.members) {
      typename X::mapped_type element{};
      if (!read_value(value, element, error, from_text)) return false;
      // Assignment through the index lets a repeated key take its last value, in text too; the
      // duplicate error covers record fields only.
      result[key] = std::move(element);
    }
    out = std::move(result);
    return true;
  } else if constexpr (IsRecord<X>) {
    return read_record(node, out, error, from_text);
  } else {
    // The condition depends on X, so it fires when an unsupported type is instantiated rather than
    // whenever the template is parsed.
    static_assert(sizeof(X) == 0, "no JSON reading for this member type");
  }
}

template <class X>
void write_window(std::string& out, const X& value);

template <class T>
void write_window_record(std::string& out, const T& value) {
  const auto& schema = schema_of<T>();
  out.push_back('{');
  bool first = true;
  std::apply(
      [&](const auto&... field) {
        (([&] {
           using M = typename std::remove_cvref_t<decltype(field)>::Member;
           const M& member = value.*(field.member);
           if constexpr (IsOptional<M>::value) {
             // Leaves before the comma is written, so a skipped field leaves no trace: with the
             // first field absent, the second still starts the object without a comma.
             if (!member && !field.null_when_absent) return;
           }
           if (!first) out.push_back(',');
           first = false;
           append_string(out, field.name);
           out.push_back(':');
           write_window(out, member);
         }()),
         ...);
      },
      schema.fields);
  out.push_back('}');
}

template <class X>
void write_window(std::string& out, const X& value) {
  if constexpr (std::is_same_v<X, std::string>) {
    append_string(out, value);
  } else if constexpr (std::is_same_v<X, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<X>) {
    // std::to_string promotes an 8-bit integer to int, so it comes out as a number and not as a
    // character.
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<X, float>) {
    out += std::isfinite(value) ? format_float(value) : "null";
  } else if constexpr (std::is_same_v<X, double>) {
    out += std::isfinite(value) ? format_double(value) : "null";
  } else if constexpr (std::is_same_v<X, nlohmann::json>) {
    out += compact_text(value);
  } else if constexpr (IsOptional<X>::value) {
    if (value) {
      write_window(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<X>::value) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      write_window(out, item);
    }
    out.push_back(']');
  } else if constexpr (IsMap<X>::value) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out.push_back(',');
      first = false;
      append_string(out, key);
      out.push_back(':');
      write_window(out, item);
    }
    out.push_back('}');
  } else if constexpr (IsRecord<X>) {
    write_window_record(out, value);
  } else {
    static_assert(sizeof(X) == 0, "no JSON writing for this member type");
  }
}

// Same branches as write_window, but building a value. Its objects sort their keys, so the
// schema's order has no effect on the result.
template <class X>
nlohmann::json to_file_value(const X& value) {
  if constexpr (std::is_same_v<X, float>) {
    // The widened value is stored, so 0.1f shows up as 0.10000000149011612 in the file form and as
    // 0.1 in the window form.
    return widened_float(value);
  } else if constexpr (std::is_same_v<X, double>) {
    if (!std::isfinite(value)) return nullptr;
    return value;
  } else if constexpr (std::is_same_v<X, std::string> || std::is_same_v<X, bool> || std::is_integral_v<X> ||
                       std::is_same_v<X, nlohmann::json>) {
    return value;
  } else if constexpr (IsOptional<X>::value) {
    if (!value) return nullptr;
    return to_file_value(*value);
  } else if constexpr (IsVector<X>::value) {
    nlohmann::json array = nlohmann::json::array();
    array.get_ref<nlohmann::json::array_t&>().reserve(value.size());
    for (const auto& item : value) array.push_back(to_file_value(item));
    return array;
  } else if constexpr (IsMap<X>::value) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, item] : value) object[key] = to_file_value(item);
    return object;
  } else if constexpr (IsRecord<X>) {
    const auto& schema = schema_of<X>();
    nlohmann::json object = nlohmann::json::object();
    std::apply(
        [&](const auto&... field) {
          (([&] {
             using M = typename std::remove_cvref_t<decltype(field)>::Member;
             const M& member = value.*(field.member);
             if constexpr (IsOptional<M>::value) {
               if (!member && !field.null_when_absent) return;
             }
             object[std::string(field.name)] = to_file_value(member);
           }()),
           ...);
        },
        schema.fields);
    return object;
  } else {
    static_assert(sizeof(X) == 0, "no JSON writing for this member type");
  }
}

}  // namespace detail

// Reads T from a parsed value (no duplicate member can exist there).
template <class T>
tl::expected<T, std::string> read_raw(const RawNode& node, bool from_text) {
  // Value initialisation applies the struct's member initialisers and zeroes plain numbers;
  // missing optional and defaulted fields rely on it.
  T result{};
  std::string error;
  if (!detail::read_value(node, result, error, from_text)) return tl::unexpected(std::move(error));
  return result;
}

template <class T>
tl::expected<T, std::string> read(const nlohmann::json& value) {
  return read_raw<T>(raw_from_value(value), false);
}

// Reads T straight from JSON text: a record's own members named twice are an error here.
template <class T>
tl::expected<T, std::string> read_text(std::string_view text) {
  auto raw = parse_raw(text);
  // A parse failure goes back as parse_raw worded it, before any schema check.
  if (!raw) return tl::unexpected(raw.error());
  return read_raw<T>(*raw, true);
}

// The window form: compact, members in declaration order.
template <class T>
std::string window_text(const T& value) {
  std::string out;
  detail::write_window(out, value);
  return out;
}

// The file form as a value (objects keep keys in byte order); file_text() writes it.
template <class T>
nlohmann::json file_value(const T& value) {
  return detail::to_file_value(value);
}

}  // namespace kestro::json
