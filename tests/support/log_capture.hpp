#pragma once
// Captures log records for the lifetime of one test.
#include <memory>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace kestro::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<log::CaptureSink>()) { log::add_sink(sink_); }
  ~LogCapture() { log::remove_sink(sink_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<log::Record> records() const { return sink_->records(); }
  // The records of one target, in order.
  std::vector<log::Record> records_for(std::string_view target) const {
    std::vector<log::Record> out;
    for (auto& record : sink_->records()) {
      if (record.target == target) out.push_back(record);
    }
    return out;
  }
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<log::CaptureSink> sink_;
};

}  // namespace kestro::testing
