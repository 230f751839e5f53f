/*
 * Replaces the running program with a fresh start of itself, keeping its command line and the
 * environment noted by remember_start_environment, which should run before the environment is
 * altered. Short values travel as environment variables; larger ones go through carry_bytes into
 * an in-memory file whose descriptor number travels in a variable, and the new run collects them
 * with take_carried and take_carried_bytes. A GLib log writer also watches for the error of a web
 * process lost at start and calls the handler set for it.
 */
#include "korvenna/desktop/restart.hpp"

#include <fcntl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "restart_watch.hpp"

extern char** environ;

namespace korvenna::desktop {

namespace {

// More than the page's store may hold (32 MiB of keys and values, and their lengths).
constexpr std::size_t max_carried_bytes = std::size_t{64} << 20;

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& start_environment() {
  static std::vector<std::string> env;
  return env;
}
// A flag of its own, because an environment that was noted may still be empty.
bool& environment_noted() {
  static bool noted = false;
  return noted;
}
std::function<void()>& lost_handler() {
  static std::function<void()> handler;
  return handler;
}
// Never reset, so the lost-start handler is called at most once in a process, and an error logged
// from inside it cannot call it again.
std::atomic<bool> handling{false};

std::string read_all(int fd, std::size_t limit, bool& ok) {
  std::string out;
  char buffer[65536];
  ok = true;
  for (off_t at = 0;;) {
    // Reading by offset ignores the descriptor's own position. A file filled by carry_bytes is
    // left positioned at its end, where a plain read would find nothing.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    // Going over the limit is a failure, not a truncation. The negative case is tested first, so
    // the cast never sees it.
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > limit) {
      ok = false;
      return {};
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

GLogWriterOutput write_log(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // Written first, so the message is out even if the handler never returns. If it does return,
  // GLib ends the program after this error level.
  const GLogWriterOutput written = g_log_writer_default(level, fields, count, nullptr);
  if ((level & G_LOG_LEVEL_ERROR) == 0) return written;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") != 0 || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    // A negative length marks text ended by a null; otherwise the length counts and no terminator
    // may be assumed.
    const std::string_view message = fields[i].length < 0
                                         ? std::string_view(text)
                                         : std::string_view(text, static_cast<std::size_t>(fields[i].length));
    if (!is_web_process_lost_at_start(message) || handling.exchange(true)) break;
    std::function<void()> handler;
    {
      const std::lock_guard lock(state_mutex());
      // Copied under the lock and called outside it: restart_program takes the same mutex, which
      // would deadlock if the handler called it with the lock held.
      handler = lost_handler();
    }
    if (handler) handler();
    break;
  }
  return written;
}

}  // namespace

void remember_start_environment() {
  const std::lock_guard lock(state_mutex());
  if (environment_noted()) return;
  environment_noted() = true;
  for (char** entry = environ; entry && *entry; ++entry) start_environment().emplace_back(*entry);
}

void watch_log_for_lost_start() {
  static std::once_flag once;
  // GLib accepts a writer function once per process, hence the once flag.
  std::call_once(once, [] { g_log_set_writer_func(write_log, nullptr, nullptr); });
}

void set_lost_at_start_handler(std::function<void()> handler) {
  const std::lock_guard lock(state_mutex());
  lost_handler() = std::move(handler);
}

bool is_web_process_lost_at_start(std::string_view message) {
  return message.find("readPIDFromPeer") != std::string_view::npos;
}

// Returns only on failure, with the reason as text; on success execve does not come back.
std::string restart_program(std::span<const Carried> carried, std::span<const int> inherited) {
  const int own = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (own < 0) return std::string("cannot read /proc/self/cmdline: ") + std::strerror(errno);
  bool read = false;
  const std::string cmdline = read_all(own, max_carried_bytes, read);
  ::close(own);
  if (!read || cmdline.empty()) return "cannot read /proc/self/cmdline";
  std::vector<std::string> args;
  // Arguments end with a null byte, and empty ones are kept: the five bytes "app\0\0" give "app"
  // and "".
  for (std::size_t start = 0; start < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }

  std::vector<std::string> env;
  {
    const std::lock_guard lock(state_mutex());
    env = start_environment();
  }
  if (!environment_noted()) {
    for (char** entry = environ; entry && *entry; ++entry) env.emplace_back(*entry);
  }
  for (const Carried& c : carried) {
    // The equals sign keeps a carried "A" from removing "AB=1". Old entries go before the new one
    // is added, so the name occurs once.
    const std::string prefix = c.name + "=";
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(prefix); });
    env.push_back(prefix + c.value);
  }
  // These pointers lead into args and env, which must not change from here until the exec.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Every descriptor of this run (the server's connection, the display's, WebKit's sockets) goes
  // with the exec, but the ones the new start is to read.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    return std::string("cannot mark the descriptors to close: ") + std::strerror(errno);
  }
  // Must follow the close_range call, which marks these descriptors too; clearing the flag here
  // lets them through the exec.
  for (const int fd : inherited) {
    if (::fcntl(fd, F_SETFD, 0) != 0) return std::string("cannot keep a descriptor open: ") + std::strerror(errno);
  }
  sigset_t none;
  sigemptyset(&none);
  // A signal mask survives exec, so signals blocked in this thread would stay blocked in the new
  // run.
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve("/proc/self/exe", argv.data(), envp.data());
  return std::string("cannot start the program anew: ") + std::strerror(errno);
}

// The caller owns the descriptor returned, or gets -1. It closes on exec unless it is passed to
// restart_program in `inherited`.
int carry_bytes(std::string_view bytes) {
  const int fd = ::memfd_create("korvenna-carried", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

std::optional<std::string> take_carried(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  // Copied before the variable is removed. Removal keeps it from child processes and makes a
  // second call return nullopt.
  std::string text(value);
  ::unsetenv(name);
  return text;
}

std::optional<std::string> take_carried_bytes(const char* name) {
  const auto text = take_carried(name);
  if (!text) return std::nullopt;
  int fd = -1;
  const auto parsed = std::from_chars(text->data(), text->data() + text->size(), fd);
  // The whole text must be a number: "7x" is refused, as are 0 to 2, the standard streams.
  if (parsed.ec != std::errc() || parsed.ptr != text->data() + text->size() || fd < 3) return std::nullopt;
  // Only an in-memory file this program made (a number from elsewhere may name any descriptor).
  if (::fcntl(fd, F_GET_SEALS) < 0) return std::nullopt;
  bool ok = false;
  std::string bytes = read_all(fd, max_carried_bytes, ok);
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

}  // namespace korvenna::desktop
