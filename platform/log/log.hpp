#pragma once
// The logging facade: records with a level and a target ("agent.auth", "agent.engine", ...) go to
// every registered sink. The shell plugs its file sink in at start-up; tests plug in a CaptureSink.
// Callers mask secrets by their markers before they log; the facade then replaces every registered
// secret (secrets.hpp) and writes line breaks inside a target or a message as "\r" and "\n", so a
// sink always gets one clean line.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/time/time.hpp"

namespace kestro::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

struct Record {
  time::TimePoint at;
  Level level = Level::Info;
  std::string target;
  std::string message;
};

class Sink {
 public:
  virtual ~Sink() = default;
  // Called on the logging thread; must not log itself.
  virtual void write(const Record& record) = 0;
};

void add_sink(std::shared_ptr<Sink> sink);
void remove_sink(const std::shared_ptr<Sink>& sink);

// Records below this level are dropped before any sink sees them (default: Trace, so all pass).
void set_min_level(Level level);

void write(Level level, std::string_view target, std::string_view message);
inline void trace(std::string_view target, std::string_view message) { write(Level::Trace, target, message); }
inline void debug(std::string_view target, std::string_view message) { write(Level::Debug, target, message); }
inline void info(std::string_view target, std::string_view message) { write(Level::Info, target, message); }
inline void warn(std::string_view target, std::string_view message) { write(Level::Warn, target, message); }
inline void error(std::string_view target, std::string_view message) { write(Level::Error, target, message); }

// Keeps every record it receives, for tests.
class CaptureSink final : public Sink {
 public:
  void write(const Record& record) override;
  std::vector<Record> records() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace kestro::log
