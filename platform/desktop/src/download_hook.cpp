#include "korvenna/desktop/download_hook.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

constexpr char kStateKey[] = "korvenna-download";

// What one download carries from its start to its end.
struct DownloadState {
  std::shared_ptr<const DownloadRules> rules;
  std::string suggested;
  std::string folder;
  std::string partial;  // the hidden file WebKit writes; "" until it exists
  bool failed = false;
};

DownloadState* state_of(WebKitDownload* download) {
  return static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

void remove_partial(DownloadState& state) {
  if (state.partial.empty()) return;
  if (g_unlink(state.partial.c_str()) != 0 && errno != ENOENT) {
    diagnostic("[shell] the partial download " + state.partial + " cannot be removed: " + std::strerror(errno));
  }
  state.partial.clear();
}

// The one line a failed download writes; its partial file goes.
void fail(DownloadState& state, std::string_view reason) {
  if (state.failed) return;
  state.failed = true;
  remove_partial(state);
  diagnostic("[shell] download of " + state.suggested + " failed: " + std::string(reason));
}

// The hidden file WebKit writes into, made exclusively so that nothing else is ever overwritten.
std::string make_partial(const std::string& folder, std::string& reason) {
  if (folder.empty() || folder.front() != '/') {
    reason = "the download folder \"" + folder + "\" is not an absolute path";
    return {};
  }
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    reason = "the folder " + folder + " cannot be made: " + std::strerror(errno);
    return {};
  }
  std::string path = folder;
  if (path.back() != '/') path.push_back('/');
  path.append(".korvenna-download-XXXXXX");
  const int fd = g_mkstemp_full(path.data(), O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    reason = "no file can be made in " + folder + ": " + std::strerror(errno);
    return {};
  }
  (void)::close(fd);  // nothing was written; WebKit opens the file itself
  return path;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
  DownloadState* state = state_of(download);
  if (!state) return FALSE;
  state->suggested = suggested_filename ? suggested_filename : "";
  state->folder = state->rules->folder();
  std::string reason;
  state->partial = make_partial(state->folder, reason);
  if (state->partial.empty()) {
    fail(*state, reason);
    webkit_download_cancel(download);
    return TRUE;
  }
  gchar* uri = g_filename_to_uri(state->partial.c_str(), nullptr, nullptr);
  if (!uri) {
    fail(*state, "the path " + state->partial + " has no file URI");
    webkit_download_cancel(download);
    return TRUE;
  }
  // The hidden file is ours (made above); WebKit must write into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  if (DownloadState* state = state_of(download)) fail(*state, error ? error->message : "unknown error");
}

// WebKit says "finished" after a failure too (the failure first); only a download without one is
// given its name.
void on_finished(WebKitDownload* download, gpointer) {
  DownloadState* state = state_of(download);
  if (!state || state->failed) return;
  if (state->partial.empty()) {
    fail(*state, "it finished without a file");
    return;
  }
  std::string base = state->folder;
  if (base.back() != '/') base.push_back('/');
  for (unsigned attempt = 0; attempt < state->rules->attempts; ++attempt) {
    const std::string name = state->rules->file_name(state->suggested, attempt);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      fail(*state, "the name rule gave an unusable name");
      return;
    }
    const int error = rename_without_replacing(state->partial, base + name);
    if (error == 0) {
      state->partial.clear();
      return;
    }
    if (error != EEXIST) {
      fail(*state, "it cannot be named " + base + name + ": " + std::strerror(error));
      return;
    }
  }
  fail(*state, "every name tried is taken");
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const auto& rules = *static_cast<std::shared_ptr<const DownloadRules>*>(data);
  auto* state = new DownloadState{rules, {}, {}, {}, false};
  g_object_set_data_full(G_OBJECT(download), kStateKey, state, [](gpointer p) {
    auto* s = static_cast<DownloadState*>(p);
    // A download dropped before it ended (the program quitting) leaves no hidden file either.
    remove_partial(*s);
    delete s;
  });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  const int error = errno;
  if (error != EINVAL && error != ENOSYS && error != ENOTSUP) return error;
  // A file system without the no-replace rename: a hard link fails on a taken name too.
  if (::link(from.c_str(), to.c_str()) == 0) {
    (void)::unlink(from.c_str());  // the file stays under its new name either way
    return 0;
  }
  const int link_error = errno;
  if (link_error == EEXIST) return EEXIST;
  // Nor hard links: the name is taken exclusively first, then the finished file put over our own
  // empty placeholder.
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  (void)::close(fd);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    const int rename_error = errno;
    (void)::unlink(to.c_str());
    return rename_error;
  }
  return 0;
}

std::optional<std::string> user_dirs_download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (!folder) return std::nullopt;
  return std::string(folder);
}

std::string home_folder() {
  const char* home = g_get_home_dir();
  return home ? home : "";
}

void install_download_hook(WebKitWebContext* context, DownloadRules rules) {
  if (!context || !rules.folder || !rules.file_name) return;
  auto* shared = new std::shared_ptr<const DownloadRules>(std::make_shared<DownloadRules>(std::move(rules)));
  g_signal_connect_data(
      context, "download-started", G_CALLBACK(on_download_started), shared,
      [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<const DownloadRules>*>(data); },
      GConnectFlags(0));
}

}  // namespace korvenna::desktop
