#pragma once
// The plain values that cross the custom schemes: request headers, answers, and the routes of the
// page bridge. Nothing here touches GTK or WebKit, so all of it is testable without a display.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvenna::desktop {

// The page's own origin, served by the korvenna scheme.
inline constexpr std::string_view page_origin = "korvenna://localhost";
inline constexpr std::string_view page_start_uri = "korvenna://localhost/index.html";

// The page's own origin is the scheme, host and nothing more: "korvenna://localhost" alone or
// followed by a path, query or fragment; another port, user part or longer host is foreign.
[[nodiscard]] bool is_page_origin(std::string_view uri);

// An object URL the page made (URL.createObjectURL): "blob:" followed by the page's own origin
// and a path. The shell saves a navigation to one as a download instead of showing it.
[[nodiscard]] bool is_page_object_url(std::string_view uri);

struct Header {
  std::string name;  // lower case
  std::string value;
};

// Header fields with case-insensitive names. A name given twice keeps one field whose values are
// joined by ", ", as HTTP folds repeated fields.
class Headers {
 public:
  void add(std::string_view name, std::string_view value);
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  const std::string* find(std::string_view name) const;
  // The value, or "" when the field is absent.
  std::string_view get(std::string_view name) const;
  const std::vector<Header>& all() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Header> fields_;
};

std::string ascii_lower(std::string_view text);

struct Response {
  int status = 200;
  std::string content_type;  // sent in the header map as Content-Type
  std::vector<std::uint8_t> body;
  Headers headers;  // further fields (Content-Type is taken from content_type)
};

Response json_response(std::string_view json);             // 200 application/json
Response bytes_response(std::vector<std::uint8_t> bytes);  // 200 application/octet-stream
// A failure as the page adapter expects it: text/plain; charset=utf-8. A status outside 400..599
// becomes 500, so that a failure can never look like success.
Response text_response(int status, std::string_view text);
std::string_view status_reason(int status);

// Routes of the korvenna scheme below "/ipc/".
enum class WindowOp { Minimize, ToggleMaximize, Close, IsMaximized, StartDrag };
struct IpcCommand {
  std::string name;
  bool operator==(const IpcCommand&) const = default;
};
struct IpcWindow {
  WindowOp op;
  bool operator==(const IpcWindow&) const = default;
};
using IpcTarget = std::variant<IpcCommand, IpcWindow>;

enum class IpcPathError {
  NotIpc,           // the path is not below "/ipc/": an asset path
  BadCommandName,   // empty, too long, or not made of [A-Za-z0-9_]
  UnknownWindowOp,  // below "/ipc/window/" but not one of the five operations
};

// "/ipc/<command>" or "/ipc/window/<operation>"; the path is taken as WebKit hands it over (still
// percent-encoded), so a name with '%' is refused rather than decoded.
[[nodiscard]] std::expected<IpcTarget, IpcPathError> parse_ipc_path(std::string_view path);

// The body of start_drag: {"button": <DOM button + 1>}; a GDK button number 1..5, or nothing when
// the body is not such an object.
[[nodiscard]] std::optional<int> parse_drag_button(std::string_view body);

}  // namespace korvenna::desktop
