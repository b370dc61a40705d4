#include "platform/desktop/single_instance.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/temp_home.hpp"

namespace kestro::desktop {
namespace {

using kestro::testing::TempHome;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// What the first instance's sink received, safe to read from the test thread.
struct Received {
  std::mutex mutex;
  std::vector<Launch> launches;
  std::vector<std::thread::id> threads;

  InstanceListener::Sink sink() {
    return [this](Launch launch) {
      std::scoped_lock lock(mutex);
      launches.push_back(std::move(launch));
      threads.push_back(std::this_thread::get_id());
    };
  }
  std::size_t count() {
    std::scoped_lock lock(mutex);
    return launches.size();
  }
  // Waits (bounded) until `n` launches arrived.
  bool wait_for(std::size_t n) {
    for (int i = 0; i < 500 && count() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return count() >= n;
  }
};

std::vector<std::string> args_of(const std::vector<Launch>& launches) {
  std::vector<std::string> out;
  for (const auto& launch : launches) out.push_back(launch.args.empty() ? "" : launch.args.back());
  return out;
}

Launch launch_with(std::string last) { return Launch{{"/opt/app/kestro-assistant", std::move(last)}, "/home/u/work"}; }

std::unique_ptr<InstanceListener> claim_first(const std::filesystem::path& dir) {
  auto claimed = claim_instance(dir, launch_with("first"));
  EXPECT_TRUE(claimed) << (claimed ? "" : claimed.error().text);
  EXPECT_TRUE(claimed && *claimed);
  return claimed ? std::move(*claimed) : nullptr;
}

// A socket connected to the listener at `socket`, or -1.
int connect_to(const std::filesystem::path& socket) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A raw peer: connects and sends the bytes, then answers whether the listener confirmed.
bool raw_send(const std::filesystem::path& socket, const std::string& bytes) {
  const int fd = connect_to(socket);
  if (fd < 0) return false;
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::shutdown(fd, SHUT_WR);
  char answer = 0;
  const bool confirmed = ::recv(fd, &answer, 1, 0) == 1;
  ::close(fd);
  return confirmed;
}

std::string framed(const std::string& body, std::uint32_t size) {
  return std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)} + body;
}

TEST(SingleInstance, ALaterLaunchIsHandedOverWithItsArgumentsAndWorkingDirectory) {
  TempHome home;
  auto dir = instance_dir("org.example.test");
  ASSERT_TRUE(dir) << dir.error();
  auto first = claim_first(*dir);
  ASSERT_TRUE(first);

  // Launches that come before anyone takes them wait, in order; none is lost.
  for (const char* last : {"kestro-assistant://auth?code=c&state=s", "two", "three"}) {
    auto second = claim_instance(*dir, launch_with(last));
    ASSERT_TRUE(second) << second.error().text;
    EXPECT_EQ(*second, nullptr);  // handed over: this process would end now
  }
  Received received;
  first->deliver_to(received.sink());
  ASSERT_TRUE(received.wait_for(3));
  // Once delivering, a launch goes straight through.
  ASSERT_TRUE(hand_over(first->socket_path(), Launch{{"/opt/app/kestro-assistant"}, "/"}));
  ASSERT_TRUE(received.wait_for(4));

  std::scoped_lock lock(received.mutex);
  EXPECT_THAT(args_of(received.launches),
              ElementsAre("kestro-assistant://auth?code=c&state=s", "two", "three", "/opt/app/kestro-assistant"));
  EXPECT_THAT(received.launches[0].args,
              ElementsAre("/opt/app/kestro-assistant", "kestro-assistant://auth?code=c&state=s"));
  EXPECT_EQ(received.launches[0].cwd, "/home/u/work");
  EXPECT_EQ(received.launches[3].cwd, "/");
  EXPECT_NE(received.threads[0], std::this_thread::get_id());
}

// A peer of this user that connects, sends `bytes` and keeps its connection open; `trickle` sends one
// more byte every 200 ms, so that no single read waits long.
class HoldingPeer {
 public:
  HoldingPeer(const std::filesystem::path& socket, const std::string& bytes, bool trickle)
      : fd_(connect_to(socket)) {
    if (fd_ < 0) return;
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (trickle) {
      trickler_ = std::jthread([fd = fd_](std::stop_token stop) {
        while (!stop.stop_requested() && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
      });
    }
  }
  ~HoldingPeer() {
    trickler_ = {};
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Whether the listener closed the connection (without confirming) within `limit`.
  bool closed_within(std::chrono::milliseconds limit) const {
    pollfd ready{fd_, POLLIN, 0};
    char answer = 0;
    if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    // Closed with bytes of ours still unread, the connection reads as reset.
    const auto got = ::recv(fd_, &answer, 1, MSG_DONTWAIT);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  std::jthread trickler_;
};

TEST(SingleInstance, PeersThatHoldTheirConnectionKeepNoLaunchOut) {
  struct Case {
    const char* what;
    std::size_t peers;
    std::string sent;
    bool trickle;
  };
  const std::vector<Case> cases = {
      {"one silent peer", 1, "", false},
      {"as many silent peers as can be served but one", kMaxServedConnections - 1, "", false},
      {"peers that stop inside the length", kMaxServedConnections - 1, std::string("\0\0", 2), false},
      {"a peer that trickles a large message", 1, framed("", 4096), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    auto first = claim_first(*instance_dir("org.example.test"));
    ASSERT_TRUE(first);
    Received received;
    first->deliver_to(received.sink());
    std::vector<std::unique_ptr<HoldingPeer>> peers;
    for (std::size_t i = 0; i < c.peers; ++i) {
      peers.push_back(std::make_unique<HoldingPeer>(first->socket_path(), c.sent, c.trickle));
      ASSERT_TRUE(peers.back()->connected());
    }
    auto handed = hand_over(first->socket_path(), launch_with("kestro-assistant://auth?code=c&state=s"));
    ASSERT_TRUE(handed) << handed.error();
    ASSERT_TRUE(received.wait_for(1));
    EXPECT_THAT(args_of(received.launches), ElementsAre("kestro-assistant://auth?code=c&state=s"));
    // Each held connection ends at its own bound, however it keeps sending.
    for (const auto& peer : peers) EXPECT_TRUE(peer->closed_within(std::chrono::seconds(5)));
  }
}

TEST(SingleInstance, ThePrivateDirectoryAndSocketAdmitNoOneElse) {
  TempHome home;
  auto dir = instance_dir("org.example.test");
  ASSERT_TRUE(dir);
  EXPECT_EQ(kestro::testing::file_mode(*dir), 0700);
  auto first = claim_first(*dir);
  EXPECT_EQ(kestro::testing::file_mode(first->socket_path()), 0600);

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& runtime)> arrange;
    std::string runtime;  // XDG_RUNTIME_DIR, relative to the home
    const char* error;
  };
  const std::vector<Case> cases = {
      {"open to others",
       [](const auto& p) {
         std::filesystem::create_directory(p);
         ::chmod(p.c_str(), 0755);
       },
       "/open", "is open to other users"},
      {"a link", [](const auto& p) { std::filesystem::create_directory_symlink("/tmp", p); }, "/link",
       "is not a directory"},
      {"relative", [](const auto&) {}, "", "is not absolute"},
  };
  for (const auto& c : cases) {
    const auto runtime = c.runtime.empty() ? std::filesystem::path("run-relative") : home.path() / c.runtime.substr(1);
    c.arrange(runtime);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    auto refused = instance_dir("org.example.test");
    ASSERT_FALSE(refused) << c.what;
    EXPECT_THAT(refused.error(), HasSubstr(c.error)) << c.what;
  }
}

TEST(SingleInstance, OversizedOrMalformedMessagesAreRefusedAndTheListenerGoesOn) {
  TempHome home;
  auto first = claim_first(*instance_dir("org.example.test"));
  Received received;
  first->deliver_to(received.sink());

  const std::string valid = std::string("/\0prog\0", 7);                           // the directory, then the program
  EXPECT_FALSE(raw_send(first->socket_path(), framed("", kMaxLaunchBytes + 1)));   // announced too large
  EXPECT_FALSE(raw_send(first->socket_path(), framed("/\0prog", 6)));              // not ended by NUL
  EXPECT_FALSE(raw_send(first->socket_path(), framed(valid, valid.size() + 10)));  // shorter than announced
  EXPECT_FALSE(raw_send(first->socket_path(), std::string("\0\0", 2)));            // cut in the length
  EXPECT_TRUE(raw_send(first->socket_path(), framed(valid, valid.size())));
  ASSERT_TRUE(received.wait_for(1));
  EXPECT_EQ(received.count(), 1u);

  // A launch too large to send is refused before it leaves.
  auto huge = hand_over(first->socket_path(), Launch{{"prog", std::string(kMaxLaunchBytes, 'x')}, "/"});
  ASSERT_FALSE(huge);
  EXPECT_THAT(huge.error(), HasSubstr("exceed 65536 bytes"));
  EXPECT_EQ(received.count(), 1u);
}

TEST(SingleInstance, APeerOfAnotherUserIsNotHeard) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  TempHome home;
  auto dir = *instance_dir("org.example.test");
  auto first = claim_first(dir);
  Received received;
  first->deliver_to(received.sink());
  // Let the other user reach the socket at all: what is left to refuse it is the peer check.
  ::chmod(std::getenv("XDG_RUNTIME_DIR"), 0711);
  ::chmod(dir.c_str(), 0711);
  ::chmod(first->socket_path().c_str(), 0666);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    using namespace std::string_literals;
    const std::string body = "/\0prog\0kestro-assistant://auth?code=c\0"s;
    ::_exit(raw_send(first->socket_path(), framed(body, body.size())) ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the listener confirmed a launch of another user";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.count(), 0u);
}

TEST(SingleInstance, AStaleSocketIsReplacedAndAStoppedInstanceFreesTheName) {
  TempHome home;
  auto dir = *instance_dir("org.example.test");
  kestro::testing::write_bytes(dir / "instance.sock", "left by an instance that died");
  auto first = claim_first(dir);
  ASSERT_TRUE(first);
  EXPECT_TRUE(hand_over(first->socket_path(), launch_with("x")));
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
  // Nobody holds it now: the next launch is the first.
  auto next = claim_first(dir);
  EXPECT_TRUE(next);
  // A stopped listener confirms nothing, and the launch is reported as not taken.
  next->stop();
  auto refused = claim_instance(dir, launch_with("late"));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().holder_exists);
}

}  // namespace
}  // namespace kestro::desktop
