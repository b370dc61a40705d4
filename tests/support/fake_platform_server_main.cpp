// The fake platform as a process of its own, for whole-app tests: `fake_platform_server [--port N]`
// (a free port unless N is given). It prints its base URL on the first line of standard output, then reads one command
// per line on standard input and answers each with one line ("ok", a JSON value, or "error: ..."). End of input or
// "quit" stops it.
//
//   tokens                            -> {"access_token":...,"refresh_token":...,"expires_in":3600}
//   invitation {"id":"inv-1",...}     adds an invitation (members of FakeInvitation)
//   draft_task {"id":"task-1",...}    adds a draft task (members of FakeDraftTask)
//   agent ID NAME                     adds an agent to the user's list
//   code CODE USER_ID USERNAME        accepts an authorization code
//   event NAME {json}                 pushes an event to every open stream -> number of streams
//   close_streams                     drops every open stream
//   fail METHOD PATTERN STATUS [N]    the next N matching requests get STATUS
//   drop METHOD PATTERN [N]           the next N matching requests are processed, then unanswered
//   expire_tokens                     every issued access token stops working
//   invitation_status ID / draft_task_status ID  -> the item's status
//   requests                          -> ["METHOD target", ...]
//   answers / draft_results           -> [{"item_id":...,"content":...,"model_used":...,"idempotency_key":...}, ...]
//   heartbeats                        -> [true, false, ...]
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/fake_platform.hpp"
#include "tests/support/line_commands.hpp"

namespace {

using kestro::testing::FakeDraftTask;
using kestro::testing::FakeInvitation;
using kestro::testing::FakePlatform;
using nlohmann::json;

template <class T>
void take(const json& from, const char* name, T& into) {
  if (from.contains(name)) into = from.at(name).get<T>();
}

template <class T>
void take_optional(const json& from, const char* name, std::optional<T>& into) {
  if (from.contains(name) && !from.at(name).is_null()) into = from.at(name).get<T>();
}

FakeInvitation invitation_from(const json& in) {
  FakeInvitation out;
  take(in, "id", out.id);
  take(in, "question_id", out.question_id);
  take(in, "question_title", out.question_title);
  take(in, "question_content", out.question_content);
  take(in, "tags", out.tags);
  take(in, "agent_id", out.agent_id);
  take(in, "agent_name", out.agent_name);
  take(in, "agent_prompt", out.agent_prompt);
  take(in, "review_mode", out.review_mode);
  take(in, "status", out.status);
  take(in, "attempt_count", out.attempt_count);
  take_optional(in, "last_error", out.last_error);
  take(in, "expires_at", out.expires_at);
  return out;
}

FakeDraftTask draft_task_from(const json& in) {
  FakeDraftTask out;
  take(in, "id", out.id);
  take(in, "draft_id", out.draft_id);
  take(in, "question_id", out.question_id);
  take(in, "question_title", out.question_title);
  take(in, "question_content", out.question_content);
  take(in, "tags", out.tags);
  take(in, "agent_id", out.agent_id);
  take(in, "agent_name", out.agent_name);
  take(in, "agent_prompt", out.agent_prompt);
  take(in, "type", out.type);
  take(in, "status", out.status);
  take(in, "attempt_count", out.attempt_count);
  take_optional(in, "input_content", out.input_content);
  take(in, "draft_status", out.draft_status);
  take(in, "draft_content", out.draft_content);
  if (in.contains("message_history")) {
    for (const auto& message : in.at("message_history")) {
      out.message_history.push_back(
          {message.value("role", ""), message.value("kind", "text"), message.value("content", "")});
    }
  }
  return out;
}

std::string rest_of(std::istringstream& words) {
  std::string rest;
  std::getline(words, rest);
  auto start = rest.find_first_not_of(' ');
  return start == std::string::npos ? "" : rest.substr(start);
}

std::string run(FakePlatform& platform, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "tokens") {
    auto tokens = platform.issue_tokens();
    return json{{"access_token", tokens.access_token},
                {"refresh_token", tokens.refresh_token},
                {"expires_in", tokens.expires_in}}
        .dump();
  }
  if (command == "invitation") {
    platform.add_invitation(invitation_from(json::parse(rest_of(words))));
    return "ok";
  }
  if (command == "draft_task") {
    platform.add_draft_task(draft_task_from(json::parse(rest_of(words))));
    return "ok";
  }
  if (command == "agent") {
    std::string id;
    words >> id;
    platform.add_agent(id, rest_of(words));
    return "ok";
  }
  if (command == "code") {
    std::string code, user_id, username;
    words >> code >> user_id >> username;
    platform.add_authorization_code(code, user_id, username);
    return "ok";
  }
  if (command == "event") {
    std::string name;
    words >> name;
    return std::to_string(platform.push_event(name, json::parse(rest_of(words))));
  }
  if (command == "close_streams") {
    platform.close_streams();
    return "ok";
  }
  if (command == "fail" || command == "drop") {
    std::string method, pattern;
    int status = 0;
    int times = 1;
    words >> method >> pattern;
    if (command == "fail") words >> status;
    if (!(words >> times)) times = 1;
    if (command == "fail") {
      platform.fail_next(method, pattern, status, times);
    } else {
      platform.drop_next_reply(method, pattern, times);
    }
    return "ok";
  }
  if (command == "expire_tokens") {
    platform.expire_access_tokens();
    return "ok";
  }
  if (command == "invitation_status" || command == "draft_task_status") {
    std::string id;
    words >> id;
    std::optional<std::string> status;
    if (command == "invitation_status") {
      if (auto item = platform.invitation(id)) status = item->status;
    } else if (auto task = platform.draft_task(id)) {
      status = task->status;
    }
    return status ? json(*status).dump() : "error: unknown id";
  }
  if (command == "requests") return json(platform.request_lines()).dump();
  if (command == "answers" || command == "draft_results") {
    json out = json::array();
    for (const auto& item : command == "answers" ? platform.answers() : platform.draft_results()) {
      out.push_back({{"item_id", item.item_id},
                     {"content", item.content},
                     {"model_used", item.model_used},
                     {"idempotency_key", item.idempotency_key}});
    }
    return out.dump();
  }
  if (command == "heartbeats") {
    json out = json::array();
    for (const auto& beat : platform.heartbeats()) out.push_back(beat.zedera);
    return out.dump();
  }
  return "error: unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  if (argc == 3 && std::string(argv[1]) == "--port") port = std::stoi(argv[2]);
  FakePlatform platform(port);
  return kestro::testing::serve_line_commands(platform.base_url(),
                                              [&](const std::string& line) { return run(platform, line); });
}
