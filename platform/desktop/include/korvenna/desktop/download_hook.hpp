// The web context's downloads (the page's `<a download>` on an object URL): saved into a folder
// under a name the caller's rules give, never over an existing file, and given that name only once
// the file is complete.
//
//   install_download_hook(app.web_context(), DownloadRules{
//       .folder = [] { return download_folder(...); },                   // asked per download
//       .file_name = [](std::string_view suggested, unsigned attempt) {  // 0 first, then 1, 2, ...
//         return numbered_download_name(download_base_name(suggested), attempt);
//       }});
//
// How one download goes:
// - The folder is made when it is missing (0700, with its parents). WebKit writes into a hidden
//   file of ours there (".korvenna-download-XXXXXX", created 0600 with O_EXCL), so the partial
//   file is on the same file system as the final one and nobody mistakes it for a finished file.
// - Once WebKit reports the download finished, the file is moved to file_name(suggested, 0),
//   else to attempt 1, 2, ... as long as the name is taken (a rename that never replaces).
// - A download that fails, is cancelled or cannot get a name has its hidden file removed and
//   writes one "[shell] download of <name> failed: <reason>" line on standard error.
// A navigation to one of the page's own object URLs is made a download (application.cpp), so it
// never replaces the page. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace korvenna::desktop {

struct DownloadRules {
  std::function<std::string()> folder;
  std::function<std::string(std::string_view suggested, unsigned attempt)> file_name;
  // The most names tried before the download fails as having no free name.
  unsigned attempts = 10000;
};

// Does nothing for a null context or missing rules. The rules live as long as the context.
void install_download_hook(WebKitWebContext* context, DownloadRules rules);

// The download folder of the user-dirs file (as GLib reads it), or none when it names none.
[[nodiscard]] std::optional<std::string> user_dirs_download_folder();
// The user's home folder as GLib finds it ($HOME, else the password database).
[[nodiscard]] std::string home_folder();

// The rename that never replaces: `from` becomes `to` only when nothing is called `to`.
// 0 on success, else the errno (EEXIST when the name is taken).
[[nodiscard]] int rename_without_replacing(const std::string& from, const std::string& to);

}  // namespace korvenna::desktop
