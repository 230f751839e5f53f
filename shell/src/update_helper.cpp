#include "korvenna/shell/update_helper.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "korvenna/build_config.hpp"
#include "korvenna/os/files.hpp"
#include "korvenna/os/paths.hpp"
#include "korvenna/os/process.hpp"

namespace korvenna::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto first_copy_delay = 2000ms;
constexpr auto starter_bound = 15000ms;
constexpr int copy_attempts = 20;
constexpr auto copy_retry_pause = 500ms;
constexpr int cleanup_attempts = 10;
constexpr auto cleanup_pause = 500ms;
constexpr std::string_view update_binary_name = "korvenna-new";
constexpr std::string_view deleted_suffix = " (deleted)";
// How the program tells the helper its pid: the helper may be slow to start, and by the time it
// asks for its parent the starter may have ended and been replaced by a reaper that never ends.
constexpr const char* starter_variable = "KORVENNA_UPDATE_STARTER";

// The starter's pid as the hand-over passed it (0 when absent or not a pid). The variable is
// dropped at once so that the restarted program does not inherit it.
pid_t take_starter_pid() {
  const char* text = std::getenv(starter_variable);
  pid_t pid = 0;
  if (text != nullptr) {
    const std::string_view digits(text);
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size() || pid <= 1) pid = 0;
  }
  ::unsetenv(starter_variable);
  return pid;
}

std::optional<std::string> value_after(std::span<const std::string> args, std::string_view option) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == option) {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
  }
  return std::nullopt;
}

void real_sleep(std::chrono::milliseconds pause) {
  std::this_thread::sleep_for(pause);
}

// Starts `target` again, detached, and logs how that went beside it. After a copy that succeeded
// the new program gets "--cleanup-temp <helper file>" and removes the helper's file. After a
// failure (no own file, or no copy that ever succeeded) the installed program is still the old
// one, and the user would otherwise be left with no program at all: it starts as the user starts
// it, without arguments; the helper's file stays, and the next download replaces it.
void restart_target(const std::string& target, const std::optional<fs::path>& helper_file) {
  const fs::path log = update_log_path(target);
  std::vector<std::string> args;
  if (helper_file) args = {"--cleanup-temp", helper_file->string()};
  const std::string what = helper_file ? "перезапуск target" : "перезапуск старого target";
  auto started = os::spawn_detached(target, args);
  if (!started) {
    append_update_log(log, what + " FAIL: " + started.error().display());
    return;
  }
  append_update_log(log, what + " OK");
}

void helper_mode(const std::string& target, const UpdateHelperSystem& system) {
  // Watched from the very start: the old program ends soon, and its pid may be reused afterwards.
  os::ProcessWatch starter = os::ProcessWatch::parent(take_starter_pid());
  const fs::path log = update_log_path(target);
  append_update_log(log, "helper старт, target=" + target);
  system.sleep(first_copy_delay);
  // Two copies of the program never run side by side: the old one is given time to end first.
  if (system.wait_for_starter) {
    system.wait_for_starter();
  } else {
    (void)starter.wait_for_end(starter_bound);  // false: it still runs; the replace is atomic anyway
  }
  auto own = system.own_executable();
  if (!own) {
    append_update_log(log, "current_exe FAIL: " + own.error().display());
    restart_target(target, std::nullopt);
    return;
  }
  std::string last_failure;
  for (int attempt = 1; attempt <= copy_attempts; ++attempt) {
    auto copied = os::replace_with_copy(*own, target);
    if (copied) {
      append_update_log(log, "copy OK (" + std::to_string(*copied) + " байт, попытка " + std::to_string(attempt) + ")");
      restart_target(target, *own);
      return;
    }
    last_failure = copied.error().display();
    if (attempt == 1 || attempt % 5 == 0) {
      append_update_log(log, "copy попытка " + std::to_string(attempt) + " FAIL: " + last_failure);
    }
    system.sleep(copy_retry_pause);
  }
  append_update_log(log, "ФАТАЛ: copy не удался: " + last_failure);
  restart_target(target, std::nullopt);
}

// The file `path` names, as a path inside the private update folder, or none when `path` does
// not name an entry directly inside that folder (or the folder is missing or not private).
std::optional<fs::path> inside_update_folder(const fs::path& path) {
  const auto folder = update_folder_path();
  if (!folder) return std::nullopt;
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || path.parent_path().empty()) return std::nullopt;
  struct stat st {};
  if (::lstat(folder->c_str(), &st) != 0) return std::nullopt;  // never created: nothing of ours
  if (auto checked = os::ensure_private_dir(*folder); !checked) return std::nullopt;
  std::error_code ec;
  const fs::path own_folder = fs::canonical(*folder, ec);
  if (ec) return std::nullopt;
  const fs::path given_folder = fs::canonical(path.parent_path(), ec);
  if (ec || given_folder != own_folder) return std::nullopt;
  return own_folder / name;
}

void delete_with_retries(const fs::path& file, const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int attempt = 1; attempt <= cleanup_attempts; ++attempt) {
    sleep(cleanup_pause);
    if (::unlink(file.c_str()) == 0) return;
  }
}

}  // namespace

std::optional<std::string> update_helper_target(std::span<const std::string> args) {
  return value_after(args, "--update-from");
}

std::optional<std::string> cleanup_temp_target(std::span<const std::string> args) {
  return value_after(args, "--cleanup-temp");
}

UpdateHelperSystem UpdateHelperSystem::real() {
  UpdateHelperSystem system;
  system.sleep = real_sleep;
  system.own_executable = os::executable_path;
  return system;
}

bool run_update_helper(std::span<const std::string> args) {
  return run_update_helper(args, UpdateHelperSystem::real());
}

bool run_update_helper(std::span<const std::string> args, const UpdateHelperSystem& system) {
  if (auto target = update_helper_target(args)) {
    // The window toolkit, which sets the locale for the normal start, never runs here; without it
    // the system's error texts in the log would be in the C locale's English, unlike the page's.
    std::setlocale(LC_ALL, "");
    helper_mode(*target, system);
    return true;
  }
  if (auto path = cleanup_temp_target(args)) {
    // Checked here, before the normal start's threads exist (the check reads the environment);
    // nobody waits for the thread: the process may end before it is done, which stops it.
    if (auto file = inside_update_folder(*path)) {
      std::thread([file = std::move(*file), sleep = system.sleep] { delete_with_retries(file, sleep); }).detach();
    }
  }
  return false;
}

fs::path update_log_path(const fs::path& target) {
  const fs::path folder = target.parent_path();
  if (folder.empty()) return fs::path(update_log_name);
  return folder / update_log_name;
}

void append_update_log(const fs::path& log, std::string_view message) {
  append_update_log(log, message, std::chrono::system_clock::now());
}

void append_update_log(const fs::path& log, std::string_view message, std::chrono::system_clock::time_point now) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::uint64_t seconds = since_epoch < 0 ? 0 : static_cast<std::uint64_t>(since_epoch);
  std::string line("[");
  line.append(std::to_string(seconds));
  line.append("] ");
  line.append(message);
  line.push_back('\n');
  const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  // One write per line, so that the line lands whole at the end even if two helpers append.
  const ssize_t written = ::write(fd, line.data(), line.size());
  (void)written;  // a log that cannot be written is skipped; the helper has nowhere to say so
  ::close(fd);
}

void cleanup_temp_retry(std::string path) {
  cleanup_temp_retry(std::move(path), real_sleep);
}

void cleanup_temp_retry(std::string path, const std::function<void(std::chrono::milliseconds)>& sleep) {
  if (auto file = inside_update_folder(path)) delete_with_retries(*file, sleep);
}

std::optional<fs::path> update_folder_path() {
  std::optional<fs::path> base = os::runtime_dir();
  struct stat st {};
  if (base && (::stat(base->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) base.reset();
  if (!base) base = os::cache_dir();
  if (!base) return std::nullopt;
  std::string name(build::app_identifier);
  name.append("-update");
  return *base / name;
}

std::expected<fs::path, os::OsError> update_folder() {
  auto folder = update_folder_path();
  if (!folder) return std::unexpected(os::OsError::from_code(ENOENT));
  if (auto checked = os::ensure_private_dir(*folder); !checked) return std::unexpected(checked.error());
  return *folder;
}

std::expected<fs::path, std::string> write_update_binary(std::span<const std::uint8_t> bytes) {
  const auto failed = [](const os::OsError& error) { return std::unexpected("запись temp: " + error.display()); };
  auto folder = update_folder();
  if (!folder) return failed(folder.error());
  const fs::path path = *folder / update_binary_name;
  // Only we can write into the folder, so what lies there is an earlier attempt's.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return failed(os::OsError::last());
  if (auto written = os::write_new_file(path, bytes, 0700); !written) return failed(written.error());
  return path;
}

std::expected<fs::path, std::string> update_target() {
  auto own = os::executable_path();
  if (!own) return std::unexpected("current_exe: " + own.error().display());
  return update_target_from(*own);
}

std::expected<fs::path, std::string> update_target_from(const fs::path& running) {
  // The kernel names a program whose file was replaced or removed after it started by the old
  // path and " (deleted)"; the helper would install a file of that name that nothing starts. A
  // path that really ends so is taken only when it is the running file itself.
  if (running.filename().string().ends_with(deleted_suffix)) {
    struct stat named {};
    struct stat self {};
    const bool same = ::stat(running.c_str(), &named) == 0 && ::stat("/proc/self/exe", &self) == 0 &&
                      named.st_dev == self.st_dev && named.st_ino == self.st_ino;
    if (!same) return std::unexpected("current_exe: " + os::OsError::from_code(ENOENT).display());
  }
  // The helper replaces the program by a new file beside it and a rename: where no file can be
  // made (a packaged install the user may not write to) every copy would fail after this process
  // has ended. A file made and removed at once tells it while the program still runs.
  const fs::path folder = running.parent_path().empty() ? fs::path(".") : running.parent_path();
  std::string probe = (folder / ".korvenna-update-check.XXXXXX").string();
  const auto refused = [&folder](const os::OsError& error) {
    return std::unexpected("нельзя записать в папку программы " + folder.string() + ": " + error.display());
  };
  const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
  if (fd < 0) return refused(os::OsError::last());
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return refused(os::OsError::last());
  return running;
}

std::expected<void, std::string> start_update_helper(const fs::path& helper, const fs::path& target) {
  std::string starter(starter_variable);
  starter.push_back('=');
  starter.append(std::to_string(::getpid()));
  auto started = os::spawn_detached(helper, {"--update-from", target.string()}, {starter});
  if (!started) return std::unexpected("спавн helper'а: " + started.error().display());
  return {};
}

void exit_after_hand_over() {
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace korvenna::shell
