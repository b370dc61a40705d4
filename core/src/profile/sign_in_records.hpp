#pragma once
// The records of a user's sign-in: the stored tokens and user (`AuthData`) and a browser sign-in in
// progress (`PendingAuthSession`). Plain values; the operations that make them check their contents.
#include <cstdint>
#include <string>

#include "platform/json/record.hpp"

namespace kestro::core {

struct AuthData {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;  // Unix seconds
  std::string user_id;
  std::string username;

  friend bool operator==(const AuthData&, const AuthData&) = default;
};

inline const auto& json_schema(const AuthData*) {
  namespace j = kestro::json;
  static const auto schema = j::record<AuthData>(
      "AuthData", j::required("access_token", &AuthData::access_token),
      j::required("refresh_token", &AuthData::refresh_token), j::required("expires_at", &AuthData::expires_at),
      j::required("user_id", &AuthData::user_id), j::required("username", &AuthData::username));
  return schema;
}

struct PendingAuthSession {
  std::string device_id;
  std::string state;
  std::string redirect_uri;
  std::string code_verifier;
  std::int64_t created_at = 0;  // Unix milliseconds

  friend bool operator==(const PendingAuthSession&, const PendingAuthSession&) = default;
};

inline const auto& json_schema(const PendingAuthSession*) {
  namespace j = kestro::json;
  static const auto schema = j::record<PendingAuthSession>(
      "PendingAuthSession", j::required("device_id", &PendingAuthSession::device_id),
      j::required("state", &PendingAuthSession::state), j::required("redirect_uri", &PendingAuthSession::redirect_uri),
      j::required("code_verifier", &PendingAuthSession::code_verifier),
      j::required("created_at", &PendingAuthSession::created_at));
  return schema;
}

}  // namespace kestro::core
