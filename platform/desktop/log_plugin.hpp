#pragma once
// The framework's logging plug-in: records of the logging facade at or above a level go to one file
// in a folder, "[date][time][LEVEL][target] message" a line, rotated before the file would pass its
// maximum size into archives named "<file>_<YYYY-MM-DD_HH-MM-SS>.log", the newest few kept.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "platform/desktop/app.hpp"
#include "platform/log/log.hpp"
#include "platform/time/time.hpp"

namespace kestro::desktop {

struct LogFolderTarget {
  std::filesystem::path dir;
  std::string file_name;  // without ".log"
};

struct LogPluginSettings {
  log::Level level = log::Level::Trace;
  std::uint64_t max_file_size = 40'000;
  std::size_t keep_archives = 1;
  bool local_time = false;  // line stamps and archive names in local time instead of UTC
  LogFolderTarget target;
  const time::TimeSource* clock = nullptr;  // rotation times; default: the system clock
};

class RotatingFileSink;

class LogPlugin final : public Plugin {
 public:
  explicit LogPlugin(LogPluginSettings settings);
  ~LogPlugin() override;

  std::string name() const override { return "log"; }
  // Opens the file (creating its folder), rotates it when it is already full, prunes the archives
  // and starts receiving records.
  tl::expected<void, std::string> setup(App& app) override;

 private:
  LogPluginSettings settings_;
  std::shared_ptr<RotatingFileSink> sink_;
};

// The sink behind the plug-in, usable on its own.
class RotatingFileSink final : public log::Sink {
 public:
  static tl::expected<std::shared_ptr<RotatingFileSink>, std::string> open(LogPluginSettings settings);
  ~RotatingFileSink() override;

  void write(const log::Record& record) override;

  // "[2026-01-01][08:00:00][INFO][app.lifecycle] text", without the line end.
  std::string format_line(const log::Record& record) const;

  explicit RotatingFileSink(LogPluginSettings settings);

 private:
  tl::expected<void, std::string> open_current();
  tl::expected<void, std::string> rotate();
  void prune(std::size_t keep);
  std::filesystem::path current_path() const;

  LogPluginSettings settings_;
  std::mutex mutex_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace kestro::desktop
