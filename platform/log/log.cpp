/*
 * Hands log records to a process-wide list of sinks. write drops records below the minimum level,
 * takes a snapshot of the list, cleans target and message once and calls the sinks in the order
 * they were added. The list is replaced and never edited in place, so sinks run without the
 * registry lock held; a sink removed meanwhile can still get the record in progress.
 */
#include "platform/log/log.hpp"

#include <algorithm>
#include <atomic>

#include "platform/log/secrets.hpp"

namespace kestro::log {
namespace {

struct Registry {
  std::mutex mutex;
  // Copied on change, so writers iterate a snapshot without holding the registry's mutex.
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks =
      std::make_shared<const std::vector<std::shared_ptr<Sink>>>();
  // Atomic so that write can drop a record without taking the mutex.
  std::atomic<Level> min_level{Level::Trace};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  return "INFO";
}

void add_sink(std::shared_ptr<Sink> sink) {
  if (!sink) return;
  Registry& reg = registry();
  std::lock_guard guard(reg.mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*reg.sinks);
  next->push_back(std::move(sink));
  reg.sinks = std::move(next);
}

void remove_sink(const std::shared_ptr<Sink>& sink) {
  Registry& reg = registry();
  std::lock_guard guard(reg.mutex);
  auto next = std::make_shared<std::vector<std::shared_ptr<Sink>>>(*reg.sinks);
  // Compares pointers: each registration of this sink goes, and an unknown one changes nothing.
  std::erase(*next, sink);
  reg.sinks = std::move(next);
}

void set_min_level(Level level) { registry().min_level.store(level); }

// Secrets are replaced before line breaks are escaped; in the other order a secret that holds a
// line feed would no longer match.
void write(Level level, std::string_view target, std::string_view message) {
  Registry& reg = registry();
  if (level < reg.min_level.load()) return;
  std::shared_ptr<const std::vector<std::shared_ptr<Sink>>> sinks;
  {
    std::lock_guard guard(reg.mutex);
    sinks = reg.sinks;
  }
  if (sinks->empty()) return;
  // Every sink gets one line with no known secret in it, whoever chose the target and built the message.
  Record record{time::system_time().now(), level, one_line(redact_secrets(target)), one_line(redact_secrets(message))};
  for (const auto& sink : *sinks) sink->write(record);
}

// Locks because several threads may log at once.
void CaptureSink::write(const Record& record) {
  std::lock_guard guard(mutex_);
  records_.push_back(record);
}

std::vector<Record> CaptureSink::records() const {
  std::lock_guard guard(mutex_);
  return records_;
}

void CaptureSink::clear() {
  std::lock_guard guard(mutex_);
  records_.clear();
}

}  // namespace kestro::log
