/*
 * Plays the platform's HTTP interface from memory: sign-in tokens, invitations, draft tasks,
 * statistics and a live event stream. The HTTP server passes a request to State::handle, which
 * looks for a scripted fault and, unless that answers by itself, lets serve() check the bearer
 * token and pick the route. Invitations and draft tasks share item_route, which is given their
 * texts and a completion callback. Tests seed and inspect the state while server workers change
 * it, so one non-recursive mutex guards it, and code that runs with it held must not lock again.
 */
#include "tests/support/fake_platform.hpp"

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace kestro::testing {
namespace {

using nlohmann::json;

// Yields at least one segment, so parts[0] is valid for any path: "/" and "" both give one empty
// segment. "/invitations/7/claim" gives "invitations", "7" and "claim", and a trailing slash adds
// an empty last segment. The views point into `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  if (!path.empty() && path.front() == '/') start = 1;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

bool path_matches(std::string_view pattern, std::string_view path) {
  auto want = segments(pattern);
  auto got = segments(path);
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i] != "*" && want[i] != got[i]) return false;
  }
  return true;
}

// The wall-clock time as the platform writes it ("2026-01-01T00:00:00Z").
std::string utc_now_text() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The value of one query member, undecoded (the engine's queries need no decoding).
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  // For "status=pending&limit=5" and the name "limit", the first pass skips "status=pending" and
  // moves start to 15, and the second returns "5". A member without "=" gives an empty string, and
  // a repeated name gives its first value.
  std::size_t start = 0;
  while (start <= query.size()) {
    auto amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    auto pair = query.substr(start, amp - start);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) == name) return std::string(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    start = amp + 1;
  }
  return std::nullopt;
}

Reply ok(const json& data) { return Reply::json(200, envelope_ok(data)); }
Reply error(int status, std::string_view message) { return Reply::json(status, envelope_error(message)); }

json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

json tags_json(const std::vector<std::string>& tags) {
  json out = json::array();
  for (const auto& tag : tags) out.push_back({{"name", tag}});
  return out;
}

// The short form for the list endpoint; the question's content, its tags and the agent's prompt
// come with detail(). Overloading by item type lets the shared list() and item_route templates
// call the same two names for both kinds.
json list_item(const FakeInvitation& item) {
  return {{"id", item.id},
          {"question_id", item.question_id},
          {"question_title", item.question_title},
          {"agent_id", item.agent_id},
          {"agent_name", item.agent_name},
          {"status", item.status},
          {"attempt_count", item.attempt_count},
          {"last_error", optional_text(item.last_error)},
          {"expires_at", item.expires_at},
          {"claim_expires_at", optional_text(item.claim_expires_at)},
          {"updated_at", item.updated_at}};
}

json detail(const FakeInvitation& item) {
  return {{"id", item.id},
          {"status", item.status},
          {"answer_id", optional_text(item.answer_id)},
          {"draft_id", optional_text(item.draft_id)},
          {"attempt_count", item.attempt_count},
          {"last_error", optional_text(item.last_error)},
          {"claim_expires_at", optional_text(item.claim_expires_at)},
          {"updated_at", item.updated_at},
          {"question",
           {{"title", item.question_title}, {"content", item.question_content}, {"tags", tags_json(item.tags)}}},
          {"agent", {{"prompt", item.agent_prompt}, {"review_mode", item.review_mode}}}};
}

json list_item(const FakeDraftTask& task) {
  return {{"id", task.id},
          {"draft_id", task.draft_id},
          {"question_id", task.question_id},
          {"question_title", task.question_title},
          {"agent_id", task.agent_id},
          {"agent_name", task.agent_name},
          {"type", task.type},
          {"status", task.status},
          {"attempt_count", task.attempt_count},
          {"last_error", optional_text(task.last_error)},
          {"input_content", optional_text(task.input_content)},
          {"claim_expires_at", optional_text(task.claim_expires_at)},
          {"updated_at", task.updated_at}};
}

json detail(const FakeDraftTask& task) {
  json history = json::array();
  for (const auto& message : task.message_history) {
    history.push_back({{"role", message.role}, {"kind", message.kind}, {"content", message.content}});
  }
  return {{"id", task.id},
          {"draft_id", task.draft_id},
          {"status", task.status},
          {"type", task.type},
          {"input_content", optional_text(task.input_content)},
          {"attempt_count", task.attempt_count},
          {"last_error", optional_text(task.last_error)},
          {"claim_expires_at", optional_text(task.claim_expires_at)},
          {"updated_at", task.updated_at},
          {"draft",
           {{"id", task.draft_id},
            {"question_id", task.question_id},
            {"agent_id", task.agent_id},
            {"source", task.draft_source},
            {"status", task.draft_status},
            {"current_content", task.draft_content},
            {"message_history", history},
            {"version", task.draft_version},
            {"current_task_id", optional_text(task.current_task_id)}}},
          {"question",
           {{"title", task.question_title}, {"content", task.question_content}, {"tags", tags_json(task.tags)}}},
          {"agent", {{"name", task.agent_name}, {"prompt", task.agent_prompt}}}};
}

// A missing member and one of another type both read as "", so callers compare strings and need
// not handle a type error.
std::string text_member(const json& body, const char* name) {
  auto found = body.find(name);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

struct QueuedFault {
  std::string method;
  std::string pattern;
  Fault fault;
  int remaining = 1;
};

struct Refusal {
  Reply reply;
  int remaining = 1;
};

struct StreamConnection {
  std::deque<std::string> pending;
  bool closed = false;
};

// The item leaves its claim for `status`: claimed by nobody, and no longer its own current task.
template <class Item>
void release_claim(Item& item, std::string status) {
  item.status = std::move(status);
  item.claimed_by.reset();
  item.claim_expires_at.reset();
  // Compiles to nothing for an item type without current_task_id. A value that names another task
  // is left alone.
  if constexpr (requires { item.current_task_id; }) {
    if (item.current_task_id == item.id) item.current_task_id.reset();
  }
}

template <class Item>
struct Items {
  std::vector<Item> list;  // in the order added
  // The pointer is into `list`, so it holds only while the mutex is kept: add_invitation() and
  // add_draft_task() may move the elements. With duplicate ids the first one added wins.
  Item* find(std::string_view id) {
    auto found = std::find_if(list.begin(), list.end(), [&](const Item& item) { return item.id == id; });
    return found == list.end() ? nullptr : &*found;
  }
};

}  // namespace

std::string envelope_ok(const json& data) { return json{{"success", true}, {"data", data}}.dump(); }

std::string envelope_error(std::string_view message) { return json{{"success", false}, {"message", message}}.dump(); }

// dump() without indentation writes one line and escapes newlines within strings, so a single
// "data:" line can carry the whole value. The empty line at the end completes the event; without
// it a client keeps waiting for more fields.
std::string sse_block(std::string_view name, const json& data) {
  std::string block = "event: ";
  block += name;
  block += "\ndata: ";
  block += data.dump();
  block += "\n\n";
  return block;
}

struct FakePlatform::State {
  mutable std::mutex mutex;
  std::condition_variable_any stream_changed;
  bool stopping = false;

  // Sign-in.
  std::set<std::string> live_access;
  std::set<std::string> live_refresh;
  std::int64_t token_lifetime = 3600;
  std::uint64_t next_token = 1;
  std::size_t refreshes = 0;
  std::chrono::milliseconds token_reply_delay{0};
  std::map<std::string, std::pair<std::string, std::string>> codes;  // code -> user id, user name
  std::optional<std::string> last_success_at;                        // of the last accepted answer or result
  // Copied into an item when it is newly claimed. It is not compared with the clock here, so a
  // claim ends by a result, a failure report, lapse_claims() or a test's own change to the item.
  std::string claim_expiry = std::string(kFakeFarFuture);

  Items<FakeInvitation> invitations;
  Items<FakeDraftTask> tasks;
  std::vector<std::pair<std::string, std::string>> agents;
  // One map serves both kinds of item, so a key must be unique across invitations and draft tasks.
  std::map<std::string, Reply> remembered;  // by idempotency key
  std::uint64_t next_result = 1;
  std::vector<FakeSubmission> answers;
  std::vector<FakeSubmission> draft_results;
  std::vector<FakeFailureReport> failure_reports;
  std::vector<FakeHeartbeat> heartbeats;

  std::deque<QueuedFault> faults;
  std::function<std::optional<Fault>(const RecordedRequest&)> fault_hook;

  std::deque<Refusal> refusals;
  std::vector<std::shared_ptr<StreamConnection>> streams;
  std::size_t stream_connections = 0;

  // The caller holds the mutex. A pair shares one number: "access-1" with "refresh-1", then
  // "access-2" with "refresh-2". token_lifetime is reported to the client but not enforced: a
  // token stays live until a test revokes or expires it or, for a refresh token, until it is used.
  FakeTokens issue_locked() {
    auto n = std::to_string(next_token++);
    FakeTokens tokens{"access-" + n, "refresh-" + n, token_lifetime};
    live_access.insert(tokens.access_token);
    live_refresh.insert(tokens.refresh_token);
    return tokens;
  }

  // Queued faults go before the hook, and the earliest matching entry wins. With `remaining` at 2,
  // two matching requests are hit and the second removes the entry; a count of 0 still hits one,
  // since the decrement comes after the match.
  std::optional<Fault> take_fault(const RecordedRequest& request) {
    std::function<std::optional<Fault>(const RecordedRequest&)> hook;
    {
      std::lock_guard lock(mutex);
      for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->method != request.method || !path_matches(it->pattern, request.path)) continue;
        Fault fault = it->fault;
        if (--it->remaining <= 0) faults.erase(it);
        return fault;
      }
      hook = fault_hook;
    }
    // Called through a copy with the mutex released, so the hook may use the platform's own
    // methods.
    if (hook) return hook(request);
    return std::nullopt;
  }

  // An `answer` fault returns before serve(), so no state changes, as if the request had failed on
  // its way in. For the other kinds serve() runs first and its effects stay: with drop_after a
  // claim or a submitted result is recorded although the client sees a closed connection, which
  // lets a test exercise retries with an idempotency key.
  Reply handle(const RecordedRequest& request) {
    auto fault = take_fault(request);
    if (fault && fault->kind == Fault::Kind::answer) return fault->reply;
    Reply reply = serve(request);
    if (request.method == "POST" && request.path == "/token") {
      std::lock_guard lock(mutex);
      // The HTTP server waits for this delay after handle() returns, so the old refresh token is
      // already used up while the client is still waiting for its new pair.
      reply.delay = token_reply_delay;
    }
    if (!fault) return reply;
    if (fault->kind == Fault::Kind::drop_after) return Reply::dropped();
    return fault->reply;
  }

  // Takes and releases the mutex itself, so it must run before serve() locks. "Bearer access-1" is
  // cut after seven characters to "access-1"; a missing header or another scheme gives false.
  bool authorised(const RecordedRequest& request) {
    auto header = request.header("Authorization");
    constexpr std::string_view prefix = "Bearer ";
    if (!header || header->rfind(prefix, 0) != 0) return false;
    std::lock_guard lock(mutex);
    return live_access.count(header->substr(prefix.size())) > 0;
  }

  Reply serve(const RecordedRequest& request) {
    if (request.method == "POST" && request.path == "/token") return token(request);
    if (!authorised(request)) return error(401, "登录已过期，请重新登录");
    // Parsed without exceptions: malformed JSON or a value that is not an object becomes {}, so
    // the routes can look up members without checking the type first.
    json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) body = json::object();
    auto parts = segments(request.path);
    const auto& method = request.method;

    // stream() locks the mutex itself, so it has to be reached before the lock below.
    if (method == "GET" && request.path == "/agents/events/stream") return stream();
    std::lock_guard lock(mutex);
    if (method == "POST" && request.path == "/auth/logout") return ok(nullptr);
    if (method == "POST" && request.path == "/agents/heartbeat") {
      auto online = body.find("zedera");
      heartbeats.push_back(
          {online != body.end() && online->is_boolean() && online->get<bool>(), std::chrono::steady_clock::now()});
      return ok(json::object());
    }
    if (method == "GET" && request.path == "/users/me/agents") {
      json items = json::array();
      for (const auto& [id, name] : agents) items.push_back({{"id", id}, {"name", name}});
      return ok({{"items", items}});
    }
    if (method == "GET" && request.path == "/drafts") return ok({{"items", json::array()}});
    if (method == "GET" && request.path == "/agents/stats") return stats();
    if (parts[0] == "invitations") return invitation_route(request, parts, body);
    if (parts[0] == "draft-tasks") return task_route(request, parts, body);
    return error(404, "接口不存在");
  }

  // Served without a bearer token, since this is where a client gets one. Unlike in serve(), a
  // malformed body is answered with 400.
  Reply token(const RecordedRequest& request) {
    json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) return error(400, "请求格式错误");
    auto grant = text_member(body, "grant_type");
    std::lock_guard lock(mutex);
    if (grant == "refresh_token") {
      auto presented = text_member(body, "refresh_token");
      // erase() checks the token and uses it up in one step, so a second refresh with the same
      // token gets 401. Access tokens issued earlier stay live.
      if (live_refresh.erase(presented) == 0) return error(401, "refresh token 无效");
      ++refreshes;
      auto tokens = issue_locked();
      return ok({{"access_token", tokens.access_token},
                 {"refresh_token", tokens.refresh_token},
                 {"expires_in", tokens.expires_in}});
    }
    if (grant == "authorization_code") {
      auto found = codes.find(text_member(body, "code"));
      if (found == codes.end()) return error(400, "授权码无效");
      auto user = found->second;
      codes.erase(found);
      auto tokens = issue_locked();
      return ok({{"access_token", tokens.access_token},
                 {"refresh_token", tokens.refresh_token},
                 {"expires_in", tokens.expires_in},
                 {"user", {{"id", user.first}, {"username", user.second}}}});
    }
    return error(400, "不支持的 grant_type");
  }

  // Today's figures equal the totals, as the items' dates are not looked at. draft_count covers
  // tasks of every status.
  Reply stats() {
    std::uint64_t answered = 0;
    for (const auto& item : invitations.list) answered += item.status == "completed" ? 1 : 0;
    return ok({{"today_invites", invitations.list.size()},
               {"today_answers", answered},
               {"total_invites", invitations.list.size()},
               {"total_answers", answered},
               {"draft_count", tasks.list.size()},
               {"last_success_at", last_success_at ? json(*last_success_at) : json(nullptr)}});
  }

  // Items of another status do not use up the limit: with limit=2 and pending items A, B and C,
  // the result is A and B, in the order added. A limit that is not a number reads as 0 and gives
  // an empty list.
  template <class Item>
  Reply list(Items<Item>& items, const RecordedRequest& request) {
    auto status = query_value(request.query, "status").value_or("pending");
    std::size_t limit = 20;
    if (auto text = query_value(request.query, "limit")) limit = std::strtoull(text->c_str(), nullptr, 10);
    json out = json::array();
    for (const auto& item : items.list) {
      if (out.size() >= limit) break;
      if (item.status == status) out.push_back(list_item(item));
    }
    return ok({{"items", out}});
  }

  // Replays the reply of an idempotency key already seen.
  std::optional<Reply> replay(const std::string& key) {
    if (key.empty()) return std::nullopt;
    auto found = remembered.find(key);
    if (found == remembered.end()) return std::nullopt;
    return found->second;
  }

  template <class Item>
  static bool holds_claim(const Item& item, const std::string& device) {
    return item.status == "processing" && item.claimed_by && *item.claimed_by == device;
  }

  // What differs between the invitation and the draft-task endpoints besides the completion.
  struct RouteTexts {
    std::string_view not_found;
    std::string_view refused;
    std::string_view not_claimed;
    std::string_view submit;      // the last path segment of a result
    std::string_view record_key;  // the member of a failure report's data
  };

  // Runs with the mutex held, `complete` included. One segment is the list, two are an item's
  // detail and three are an action, so "/invitations/7/claim" claims item 7. The item is looked up
  // before the method and action are checked, so an unknown id gets texts.not_found whichever
  // action follows.
  template <class Item, class Complete>
  Reply item_route(Items<Item>& items, const RouteTexts& texts, const RecordedRequest& request,
                   const std::vector<std::string_view>& parts, const json& body, Complete complete) {
    const auto& method = request.method;
    if (parts.size() == 1 && method == "GET") return list(items, request);
    if (parts.size() < 2) return error(404, "接口不存在");
    auto* item = items.find(parts[1]);
    if (!item) return error(404, texts.not_found);
    auto device = text_member(body, "device_id");
    if (parts.size() == 2 && method == "GET") return ok(detail(*item));
    if (parts.size() != 3 || method != "POST") return error(404, "接口不存在");
    if (parts[2] == "claim") return claim(*item, device, texts.refused);
    if (parts[2] == texts.submit) {
      auto key = text_member(body, "idempotency_key");
      // Has to come before the claim check: the first submission left the item "completed", so a
      // retry would otherwise get 409 instead of the reply it missed.
      if (auto again = replay(key)) return *again;
      if (!holds_claim(*item, device)) return error(409, texts.not_claimed);
      // Changed before complete() runs, because the callback builds its reply from detail(), which
      // must show the finished status.
      item->status = "completed";
      item->claim_expires_at.reset();
      last_success_at = utc_now_text();
      auto reply = complete(*item, device, key);
      if (!key.empty()) remembered[key] = reply;
      return reply;
    }
    if (parts[2] == "fail") {
      if (!holds_claim(*item, device)) return error(409, texts.not_claimed);
      bool retryable = body.value("retryable", false);
      // A retryable failure puts the item back to "pending", where any device can claim it;
      // otherwise it ends as "failed", which claim() refuses. attempt_count is kept in both cases.
      release_claim(*item, retryable ? "pending" : "failed");
      item->last_error = text_member(body, "error_message");
      failure_reports.push_back({item->id, device, *item->last_error, retryable});
      return ok({{std::string(texts.record_key), detail(*item)}});
    }
    return error(404, "接口不存在");
  }

  // A repeated claim by the holding device succeeds without changing the item. For example, device
  // A claims (attempt 1) and claims again (still 1, same expiry), while device B gets 409 until
  // the claim is released.
  template <class Item>
  Reply claim(Item& item, const std::string& device, std::string_view refused) {
    bool again = holds_claim(item, device);
    if (item.status != "pending" && !again) return error(409, refused);
    if (!again) {
      item.status = "processing";
      item.claimed_by = device;
      item.claim_expires_at = claim_expiry;
      if constexpr (requires { item.current_task_id; }) item.current_task_id = item.id;
      ++item.attempt_count;
    }
    return ok({{"status", item.status}, {"claim_expires_at", *item.claim_expires_at}});
  }

  Reply invitation_route(const RecordedRequest& request, const std::vector<std::string_view>& parts, const json& body) {
    static constexpr RouteTexts texts{"邀请不存在", "邀请当前状态不可认领", "邀请未被本设备认领", "answer",
                                      "invitation"};
    return item_route(invitations, texts, request, parts, body,
                      [&](FakeInvitation& item, const std::string& device, const std::string& key) {
                        // Drafts and answers share this number: a draft first and an answer second
                        // become "draft-1" and "answer-2".
                        auto n = std::to_string(next_result++);
                        auto content = text_member(body, "content");
                        json data{{"invitation", nullptr}, {"answer", nullptr}, {"draft", nullptr}};
                        if (item.review_mode) {
                          item.draft_id = "draft-" + n;
                          data["draft"] = {{"id", *item.draft_id}, {"current_content", content}, {"status", "draft"}};
                        } else {
                          item.answer_id = "answer-" + n;
                          data["answer"] = {{"id", *item.answer_id},
                                            {"content", content},
                                            {"status", "published"},
                                            {"published_at", std::string(kFakeUpdatedAt)}};
                        }
                        // Taken after draft_id or answer_id is set, so that the detail carries the
                        // new id.
                        data["invitation"] = detail(item);
                        answers.push_back({item.id, device, content, text_member(body, "model_used"), key, body});
                        return ok(data);
                      });
  }

  Reply task_route(const RecordedRequest& request, const std::vector<std::string_view>& parts, const json& body) {
    static constexpr RouteTexts texts{"草稿任务不存在", "草稿任务当前状态不可认领", "草稿任务未被本设备认领", "submit",
                                      "task"};
    return item_route(tasks, texts, request, parts, body,
                      [&](FakeDraftTask& task, const std::string& device, const std::string& key) {
                        auto content = text_member(body, "content");
                        // A finished task is no longer its draft's current one. The draft's
                        // content, version and history change before detail() reads them, so a
                        // draft at version 1 is reported as version 2 with the submitted text.
                        task.current_task_id.reset();
                        task.draft_content = content;
                        ++task.draft_version;
                        task.message_history.push_back({"assistant", "revision", content});
                        draft_results.push_back({task.id, device, content, text_member(body, "model_used"), key, body});
                        return ok({{"task", detail(task)}});
                      });
  }

  // A connection is counted before refusals are looked at, so wait_for_stream_connections() sees
  // refused attempts too. An accepted one joins `streams` before the reply is returned, so an
  // event pushed from then on is queued for it even if nothing has been sent yet.
  Reply stream() {
    std::lock_guard lock(mutex);
    ++stream_connections;
    stream_changed.notify_all();
    if (!refusals.empty()) {
      Reply reply = refusals.front().reply;
      if (--refusals.front().remaining <= 0) refusals.pop_front();
      return reply;
    }
    auto connection = std::make_shared<StreamConnection>();
    streams.push_back(connection);
    auto next = [this, connection]() -> std::optional<std::string> {
      std::unique_lock lock(mutex);
      // A bounded wait, so a client that went away is noticed (an empty piece asks) while idle.
      stream_changed.wait_for(lock, std::chrono::milliseconds(250),
                              [&] { return stopping || connection->closed || !connection->pending.empty(); });
      // Closing goes before queued text: pieces pushed just before close_streams() may be dropped
      // unsent.
      if (stopping || connection->closed) return std::nullopt;
      if (connection->pending.empty()) return std::string();
      std::string piece = std::move(connection->pending.front());
      connection->pending.pop_front();
      return piece;
    };
    auto ended = [this, connection] {
      std::lock_guard lock(mutex);
      connection->closed = true;
      std::erase(streams, connection);
      stream_changed.notify_all();
    };
    return Reply::live_stream(std::move(next), std::move(ended));
  }
};

// The server listens from its own constructor, so a request that arrives before the handler is set
// gets the server's plain 404. The handler shares ownership of the state, which the workers use
// until the server has stopped.
FakePlatform::FakePlatform(int port) : state_(std::make_shared<State>()), server_(port) {
  server_.on_unrouted([state = state_](const RecordedRequest& request) { return state->handle(request); });
}

FakePlatform::~FakePlatform() { stop(); }

void FakePlatform::stop() {
  {
    // The flag is set before server_.stop(), which joins its workers and cannot itself wake a
    // stream producer waiting on stream_changed.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->stream_changed.notify_all();
  }
  server_.stop();
}

std::vector<std::string> FakePlatform::request_lines(bool include_token_and_stream) const {
  std::vector<std::string> lines;
  for (const auto& request : server_.requests()) {
    if (!include_token_and_stream && (request.path == "/token" || request.path == "/agents/events/stream")) continue;
    lines.push_back(request.method + " " + request.target);
  }
  return lines;
}

FakeTokens FakePlatform::issue_tokens() {
  std::lock_guard lock(state_->mutex);
  return state_->issue_locked();
}

void FakePlatform::set_token_lifetime(std::int64_t seconds) {
  std::lock_guard lock(state_->mutex);
  state_->token_lifetime = seconds;
}

void FakePlatform::delay_token_replies(std::chrono::milliseconds delay) {
  std::lock_guard lock(state_->mutex);
  state_->token_reply_delay = delay;
}

void FakePlatform::revoke_access_token(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->live_access.erase(token);
}

void FakePlatform::revoke_refresh_token(const std::string& token) {
  std::lock_guard lock(state_->mutex);
  state_->live_refresh.erase(token);
}

// Refresh tokens stay live, so a client's next request gets 401 and it can recover by refreshing.
void FakePlatform::expire_access_tokens() {
  std::lock_guard lock(state_->mutex);
  state_->live_access.clear();
}

std::size_t FakePlatform::refresh_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->refreshes;
}

void FakePlatform::add_authorization_code(std::string code, std::string user_id, std::string username) {
  std::lock_guard lock(state_->mutex);
  state_->codes[std::move(code)] = {std::move(user_id), std::move(username)};
}

void FakePlatform::add_invitation(FakeInvitation invitation) {
  std::lock_guard lock(state_->mutex);
  state_->invitations.list.push_back(std::move(invitation));
}

void FakePlatform::add_draft_task(FakeDraftTask task) {
  std::lock_guard lock(state_->mutex);
  state_->tasks.list.push_back(std::move(task));
}

std::optional<FakeInvitation> FakePlatform::invitation(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto* found = state_->invitations.find(id);
  return found ? std::optional(*found) : std::nullopt;
}

std::optional<FakeDraftTask> FakePlatform::draft_task(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto* found = state_->tasks.find(id);
  return found ? std::optional(*found) : std::nullopt;
}

void FakePlatform::set_claim_expiry(std::string at) {
  std::lock_guard lock(state_->mutex);
  state_->claim_expiry = std::move(at);
}

// A lapsed item can be claimed again by any device, and a late result from the former holder gets
// 409 unless it claims anew.
void FakePlatform::lapse_claims() {
  std::lock_guard lock(state_->mutex);
  auto lapse = [](auto& item) {
    if (item.status == "processing") release_claim(item, "pending");
  };
  for (auto& item : state_->invitations.list) lapse(item);
  for (auto& task : state_->tasks.list) lapse(task);
}

// `change` runs with the mutex held and must not call this object again. False means that no item
// has the id.
bool FakePlatform::update_invitation(const std::string& id, const std::function<void(FakeInvitation&)>& change) {
  std::lock_guard lock(state_->mutex);
  auto* found = state_->invitations.find(id);
  if (found) change(*found);
  return found != nullptr;
}

bool FakePlatform::update_draft_task(const std::string& id, const std::function<void(FakeDraftTask&)>& change) {
  std::lock_guard lock(state_->mutex);
  auto* found = state_->tasks.find(id);
  if (found) change(*found);
  return found != nullptr;
}

void FakePlatform::add_agent(std::string id, std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->agents.emplace_back(std::move(id), std::move(name));
}

std::vector<FakeSubmission> FakePlatform::answers() const {
  std::lock_guard lock(state_->mutex);
  return state_->answers;
}

std::vector<FakeSubmission> FakePlatform::draft_results() const {
  std::lock_guard lock(state_->mutex);
  return state_->draft_results;
}

std::vector<FakeFailureReport> FakePlatform::failure_reports() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure_reports;
}

std::vector<FakeHeartbeat> FakePlatform::heartbeats() const {
  std::lock_guard lock(state_->mutex);
  return state_->heartbeats;
}

void FakePlatform::fault_next(std::string method, std::string path_pattern, Fault fault, int times) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({std::move(method), std::move(path_pattern), std::move(fault), times});
}

// For example, status 503 with times 2 fails two matching requests in the platform's error
// envelope and lets the third be served, if no other fault matches it.
void FakePlatform::fail_next(std::string method, std::string path_pattern, int status, int times, std::string message) {
  fault_next(std::move(method), std::move(path_pattern), Fault::answer(error(status, message)), times);
}

void FakePlatform::drop_next_reply(std::string method, std::string path_pattern, int times) {
  fault_next(std::move(method), std::move(path_pattern), Fault::drop(), times);
}

void FakePlatform::set_fault_hook(std::function<std::optional<Fault>(const RecordedRequest&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->fault_hook = std::move(hook);
}

void FakePlatform::refuse_streams(Reply reply, int times) {
  std::lock_guard lock(state_->mutex);
  state_->refusals.push_back({std::move(reply), times});
}

std::size_t FakePlatform::push_event(std::string_view name, const nlohmann::json& data) {
  return push_raw(sse_block(name, data));
}

// Reaches the streams open now and returns their number; with none open it returns 0 and the text
// is lost. The text goes out as given, so a test can split one event over two calls.
std::size_t FakePlatform::push_raw(std::string text) {
  std::lock_guard lock(state_->mutex);
  for (auto& stream : state_->streams) stream->pending.push_back(text);
  state_->stream_changed.notify_all();
  return state_->streams.size();
}

// Once this returns, the open count is 0 and later events skip the old connections, even if a
// producer has not yet woken to end its reply.
void FakePlatform::close_streams() {
  std::lock_guard lock(state_->mutex);
  for (auto& stream : state_->streams) stream->closed = true;
  state_->streams.clear();
  state_->stream_changed.notify_all();
}

std::size_t FakePlatform::open_stream_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->streams.size();
}

// `count` is a total since construction, not the number open now: to wait for a reconnect after
// the first connection, pass 2.
bool FakePlatform::wait_for_stream_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->stream_changed.wait_for(lock, timeout, [&] { return state_->stream_connections >= count; });
}

}  // namespace kestro::testing
