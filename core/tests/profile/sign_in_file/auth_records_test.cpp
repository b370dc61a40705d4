/*
 * Pins how the two sign-in records are read from JSON and written back. Reading accepts an object
 * or an array of the fields in declaration order and reports the first problem as text. Writing
 * has two forms: window_text keeps declaration order, while file_value builds a JSON value whose
 * keys come out sorted. The round trips show that the reader accepts both.
 */
#include <gtest/gtest.h>

#include "profile/sign_in_records.hpp"

namespace {
using kestro::core::AuthData;
using kestro::core::PendingAuthSession;
namespace json = kestro::json;

// Reduces a read to "ok" or its error text. The text must be valid JSON, because nlohmann's parse
// throws on malformed input before the reader is reached.
template <class T>
std::string outcome(std::string_view text) {
  auto result = json::read<T>(nlohmann::json::parse(text));
  return result ? "ok" : result.error();
}

TEST(AuthData, ReaderTable) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  // Unknown members, empty strings and negative times are accepted. A float is refused even when
  // it is whole, and 9223372036854775808 is 2^63, one past the largest i64. When several fields
  // are missing, the first in declaration order is named: access_token, although refresh_token and
  // user_id are absent too.
  const Case cases[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at":-5,"user_id":"","username":"n","x":1})", "ok"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1700000000.0,"user_id":"u","username":"n"})",
       "invalid type: floating point"},
      // Only the kind is fixed here: how the float is spelt is the reader's business.
      {R"({"access_token":"a","refresh_token":"r","expires_at":1.7e9,"user_id":"u","username":"n"})",
       "invalid type: floating point"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":"1","user_id":"u","username":"n"})",
       "invalid type: string \"1\", expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":9223372036854775808,"user_id":"u","username":"n"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"user_id":null,"username":"n"})",
       "invalid type: null, expected a string"},
      {R"({"username":"n","expires_at":1})", "missing field `access_token`"},
      {R"({"access_token":"a","refresh_token":"r","expires_at":1,"username":"n"})", "missing field `user_id`"},
      {R"(["a","r",1,"u","n"])", "ok"},
      {R"(["a","r",1,"u"])", "invalid length 4, expected struct AuthData with 5 elements"},
      {R"(["a","r",1,"u","n","x"])", "invalid length 6, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct AuthData"},
      {"null", "invalid type: null, expected struct AuthData"},
  };
  // Compares only as many characters as the expected text has, so "invalid type: floating point"
  // checks 28 and leaves the spelling of the number open.
  for (const auto& c : cases) EXPECT_EQ(outcome<AuthData>(c.text).substr(0, c.expected.size()), c.expected) << c.text;
}

TEST(PendingAuthSession, ArrayFormAndBothWriters) {
  // The array carries no names, so position alone decides the field: device id, state, redirect
  // address, verifier, creation time.
  EXPECT_EQ(outcome<PendingAuthSession>(R"(["d","s","kestro-assistant://auth","v",1700000000000])"), "ok");
  EXPECT_EQ(outcome<PendingAuthSession>(R"(["d","s","r","v","1"])"), "invalid type: string \"1\", expected i64");
  EXPECT_EQ(outcome<PendingAuthSession>(R"(["d"])"),
            "invalid length 1, expected struct PendingAuthSession with 5 elements");

  PendingAuthSession session{"desktop-1", "st", "kestro-assistant://auth", "ab", 1700000000123};
  EXPECT_EQ(json::window_text(session),
            R"({"device_id":"desktop-1","state":"st","redirect_uri":"kestro-assistant://auth",)"
            R"("code_verifier":"ab","created_at":1700000000123})");
  // nlohmann::json keeps object members in a sorted map, so code_verifier comes first here
  // although it is declared fourth.
  EXPECT_EQ(json::file_value(session).dump(),
            R"({"code_verifier":"ab","created_at":1700000000123,"device_id":"desktop-1",)"
            R"("redirect_uri":"kestro-assistant://auth","state":"st"})");
  EXPECT_EQ(json::read<PendingAuthSession>(json::file_value(session)), session);
}

TEST(AuthData, RoundTripsThroughBothForms) {
  AuthData auth{"acc\"中", "ref", -5, "42", "demo"};
  EXPECT_EQ(json::window_text(auth),
            R"({"access_token":"acc\"中","refresh_token":"ref","expires_at":-5,"user_id":"42","username":"demo"})");
  EXPECT_EQ(json::file_value(auth).dump(),
            R"({"access_token":"acc\"中","expires_at":-5,"refresh_token":"ref","user_id":"42","username":"demo"})");
  EXPECT_EQ(json::read<AuthData>(json::file_value(auth)), auth);
  EXPECT_EQ(json::read<AuthData>(nlohmann::json::parse(json::window_text(auth))), auth);
}

}  // namespace
