/*
 * Supplies the building blocks for answering the page's requests: header fields kept under
 * lower-case names, tests of whether an address belongs to the page, ready-made responses, and the
 * parsing of command paths and drag bodies. No state is shared between calls beyond the Headers
 * object itself. Input that does not fit is reported through the return value, so the caller
 * chooses the answer.
 */
#include "korvenna/desktop/http.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace korvenna::desktop {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void Headers::add(std::string_view name, std::string_view value) {
  std::string lower = ascii_lower(name);
  // A repeated name is folded into one field: adding "a" and then "b" gives "a, b". That is why
  // find can stop at its first match.
  for (Header& field : fields_) {
    if (field.name == lower) {
      field.value += ", ";
      field.value += value;
      return;
    }
  }
  fields_.push_back(Header{std::move(lower), std::string(value)});
}

void Headers::set(std::string_view name, std::string_view value) {
  const std::string lower = ascii_lower(name);
  std::erase_if(fields_, [&](const Header& f) { return f.name == lower; });
  fields_.push_back(Header{lower, std::string(value)});
}

const std::string* Headers::find(std::string_view name) const {
  const std::string lower = ascii_lower(name);
  for (const Header& field : fields_) {
    if (field.name == lower) return &field.value;
  }
  return nullptr;
}

std::string_view Headers::get(std::string_view name) const {
  const std::string* value = find(name);
  // A missing field and an empty one look the same here; find tells them apart. The view points
  // into the stored field, so changing the headers can invalidate it.
  return value ? std::string_view(*value) : std::string_view();
}

bool is_page_origin(std::string_view uri) {
  if (!uri.starts_with(page_origin)) return false;
  const std::string_view rest = uri.substr(page_origin.size());
  // The character after the origin must end the host: without this test the origin followed by
  // ".example" or ":80" would pass as the page's own.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

bool is_page_object_url(std::string_view uri) {
  constexpr std::string_view blob = "blob:";
  if (!uri.starts_with(blob)) return false;
  const std::string_view inner = uri.substr(blob.size());
  // Stricter than is_page_origin: a slash and at least one more character must follow the origin.
  // The size is tested first, which keeps the index in range.
  return is_page_origin(inner) && inner.size() > page_origin.size() + 1 && inner[page_origin.size()] == '/';
}

Response json_response(std::string_view json) {
  Response r;
  r.status = 200;
  r.content_type = "application/json";
  r.body.assign(json.begin(), json.end());
  return r;
}

Response bytes_response(std::vector<std::uint8_t> bytes) {
  Response r;
  r.status = 200;
  r.content_type = "application/octet-stream";
  r.body = std::move(bytes);
  return r;
}

Response text_response(int status, std::string_view text) {
  Response r;
  // A status outside 400 to 599 becomes 500, so passing 200 still yields an error response.
  r.status = (status >= 400 && status <= 599) ? status : 500;
  r.content_type = "text/plain; charset=utf-8";
  r.body.assign(text.begin(), text.end());
  return r;
}

std::string_view status_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return status < 400 ? "OK" : "Error";
  }
}

namespace {

constexpr std::string_view ipc_prefix = "/ipc/";
constexpr std::string_view window_prefix = "window/";
constexpr std::size_t max_command_name = 128;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::expected<IpcTarget, IpcPathError> parse_ipc_path(std::string_view path) {
  if (!path.starts_with(ipc_prefix)) return std::unexpected(IpcPathError::NotIpc);
  std::string_view rest = path.substr(ipc_prefix.size());
  // Tested before command names, which cannot contain a slash. "/ipc/window" without the final
  // slash is therefore an ordinary command called "window".
  if (rest.starts_with(window_prefix)) {
    const std::string_view op = rest.substr(window_prefix.size());
    if (op == "minimize") return IpcWindow{WindowOp::Minimize};
    if (op == "toggle_maximize") return IpcWindow{WindowOp::ToggleMaximize};
    if (op == "close") return IpcWindow{WindowOp::Close};
    if (op == "is_maximized") return IpcWindow{WindowOp::IsMaximized};
    if (op == "start_drag") return IpcWindow{WindowOp::StartDrag};
    return std::unexpected(IpcPathError::UnknownWindowOp);
  }
  if (rest.empty() || rest.size() > max_command_name || !std::all_of(rest.begin(), rest.end(), is_name_char)) {
    return std::unexpected(IpcPathError::BadCommandName);
  }
  return IpcCommand{std::string(rest)};
}

std::optional<int> parse_drag_button(std::string_view body) {
  const nlohmann::json doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto it = doc.find("button");
  if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
  // Read as 64 bits so that the range test comes before the narrowing: 4294967297 is refused here,
  // but cut to 32 bits it would become button 1.
  const auto button = it->get<std::int64_t>();
  if (button < 1 || button > 5) return std::nullopt;
  return static_cast<int>(button);
}

}  // namespace korvenna::desktop
