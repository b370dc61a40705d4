#pragma once
// One connection of the platform's event stream on a thread of its own that only does I/O: it
// restores the sign-in, sends the GET (one forced refresh after a 401), feeds the raw chunks to its
// own parser and posts `StreamOpened`, one `StreamEvents` per chunk that completed events, and
// finally `StreamEnded` to its mailbox. Stopping it abandons the connect or the read at once, but a
// token refresh already sent runs to its answer and is stored; the destructor stops and joins.
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/stream_mailbox.hpp"
#include "platform_client/request_error.hpp"

namespace kestro::core {

inline constexpr std::string_view kStreamClosedError = "SSE 连接已关闭";
inline constexpr std::string_view kStreamReadFailedContext = "读取 SSE 事件失败";

class StreamConnection {
 public:
  // Starts connecting at once. `send` outlives the connection.
  StreamConnection(std::string api_base_url, PlatformStreamSender& send,
                   std::size_t mailbox_capacity = kStreamMailboxCapacity);
  ~StreamConnection();
  StreamConnection(const StreamConnection&) = delete;
  StreamConnection& operator=(const StreamConnection&) = delete;

  StreamMailbox& mailbox() { return mailbox_; }

 private:
  void run(std::stop_token stop);

  std::string api_base_url_;
  PlatformStreamSender& send_;
  StreamMailbox mailbox_;
  std::jthread thread_;  // last: started once everything it uses exists
};

}  // namespace kestro::core
