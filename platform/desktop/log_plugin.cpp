/*
 * Writes log records to one size-limited file and turns full files into time-stamped archives.
 * Plug-in setup opens a sink, which creates the folder, rotates a file that is already full and
 * prunes old archives before the logger may call it. After that, each record goes through write,
 * which formats it outside the mutex, then checks the size, rotates if needed and appends under
 * it. The private helpers take no lock themselves, so open and write hold the mutex around them.
 */
#include "platform/desktop/log_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/fs.hpp"
#include "platform/log/secrets.hpp"

namespace kestro::desktop {
namespace {

struct CalendarTime {
  int year, month, day, hour, minute, second;
};

CalendarTime calendar(time::TimePoint at, bool local) {
  const std::time_t seconds = static_cast<std::time_t>(time::unix_seconds(at));
  std::tm parts{};
  if (local) {
    localtime_r(&seconds, &parts);
  } else {
    gmtime_r(&seconds, &parts);
  }
  // std::tm counts years from 1900 and months from 0, so 126 and 0 become 2026 and 1.
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace

// --- LogPlugin ------------------------------------------------------------------------------------

LogPlugin::LogPlugin(LogPluginSettings settings) : settings_(std::move(settings)) {}

LogPlugin::~LogPlugin() {
  if (sink_) log::remove_sink(sink_);
}

tl::expected<void, std::string> LogPlugin::setup(App& app) {
  (void)app;
  // A repeated setup keeps the sink it has, so no record is written twice.
  if (sink_) return {};
  auto sink = RotatingFileSink::open(settings_);
  if (!sink) return tl::unexpected(sink.error());
  sink_ = std::move(*sink);
  log::set_min_level(settings_.level);
  log::add_sink(sink_);
  return {};
}

// --- RotatingFileSink -----------------------------------------------------------------------------

RotatingFileSink::RotatingFileSink(LogPluginSettings settings) : settings_(std::move(settings)) {
  // rotate dereferences the clock without a test, so a null one is replaced here.
  if (settings_.clock == nullptr) settings_.clock = &time::system_time();
}

RotatingFileSink::~RotatingFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

tl::expected<std::shared_ptr<RotatingFileSink>, std::string> RotatingFileSink::open(LogPluginSettings settings) {
  auto sink = std::make_shared<RotatingFileSink>(std::move(settings));
  std::scoped_lock lock(sink->mutex_);
  if (auto made = fs::ensure_directory(sink->settings_.target.dir); !made) return tl::unexpected(made.error());
  if (auto opened = sink->open_current(); !opened) return tl::unexpected(opened.error());
  if (sink->size_ >= sink->settings_.max_file_size) {
    if (auto rotated = sink->rotate(); !rotated) return tl::unexpected(rotated.error());
  }
  sink->prune(sink->settings_.keep_archives);
  return sink;
}

std::filesystem::path RotatingFileSink::current_path() const {
  return settings_.target.dir / (settings_.target.file_name + ".log");
}

// Overwrites fd_ without closing it, so callers must come with no file open. Appending to an
// existing file starts the count from its current size, which keeps the limit valid across program
// starts.
tl::expected<void, std::string> RotatingFileSink::open_current() {
  const auto path = current_path();
  auto opened = fs::open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!opened) return tl::unexpected(std::move(opened.error()));
  struct stat info {};
  size_ = ::fstat(*opened, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  fd_ = *opened;
  return {};
}

void RotatingFileSink::prune(std::size_t keep) {
  const std::string prefix = settings_.target.file_name + "_";
  std::vector<std::pair<std::string, std::filesystem::path>> archives;  // (stamp, path)
  std::error_code error;
  for (std::filesystem::directory_iterator it(settings_.target.dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The 4 is the length of ".log". The size test demands at least one stamp character and keeps
    // the substr length below from wrapping.
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".log")) continue;
    archives.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - 4), it->path());
  }
  // The stamps are zero-padded, so their text order is their time order.
  std::sort(archives.begin(), archives.end());
  // Deletes from the oldest end: with 5 archives and keep 2, indexes 0 to 2 go and 3 and 4 stay.
  // Adding keep to i, rather than subtracting it from the size, avoids unsigned wrap when there
  // are fewer archives than keep.
  for (std::size_t i = 0; i + keep < archives.size(); ++i) (void)fs::remove_file(archives[i].second);
}

tl::expected<void, std::string> RotatingFileSink::rotate() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Room for the archive made now besides the ones kept.
  prune(settings_.keep_archives > 0 ? settings_.keep_archives - 1 : 0);
  const auto t = calendar(settings_.clock->now(), settings_.local_time);
  const auto archive =
      settings_.target.dir / fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", settings_.target.file_name,
                                         t.year, t.month, t.day, t.hour, t.minute, t.second);
  std::error_code error;
  // Stamps have one-second resolution, so a second rotation in the same second meets an existing
  // name, which the rename below would replace.
  if (std::filesystem::exists(archive, error)) {
    std::filesystem::rename(archive, archive.string() + ".bak", error);
  }
  std::filesystem::rename(current_path(), archive, error);
  if (error) {
    (void)open_current();  // keep writing to the full file rather than losing records
    return tl::unexpected(fs::os_error_text(error));
  }
  return open_current();
}

std::string RotatingFileSink::format_line(const log::Record& record) const {
  const auto t = calendar(record.at, settings_.local_time);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, log::level_name(record.level), log::one_line(record.target),
                     log::one_line(record.message));
}

void RotatingFileSink::write(const log::Record& record) {
  if (record.level < settings_.level) return;
  std::string line = format_line(record);
  line += '\n';
  std::scoped_lock lock(mutex_);
  // With a limit of 40000 and 39950 bytes in the file, a 50-byte line still fits, while a 51-byte
  // line rotates first. An empty file is never rotated here, so a line longer than the limit is
  // written whole.
  if (fd_ >= 0 && size_ > 0 && size_ + line.size() > settings_.max_file_size) (void)rotate();
  if (fd_ < 0) return;
  if (fs::write_all(fd_, line)) size_ += line.size();
}

}  // namespace kestro::desktop
