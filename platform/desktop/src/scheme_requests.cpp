// The requests of the custom schemes: registering a scheme on the web context, copying each
// request out of WebKit with its whole body, handing it to the scheme's handler, and finishing it
// on the main thread with the one answer its responder gives.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "application_impl.hpp"
#include "korvenna/desktop/application.hpp"
#include "main_thread.hpp"

namespace korvenna::desktop {

namespace {

bool header_safe(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Ends one scheme request with the answer. Content-Type goes into the header map as well: once a
// response has its own header map, WebKit takes the type from there.
// The body is handed over as it is, not copied: answers run to megabytes (a long chat, a medium),
// and every fresh copy of that size is paid for in page faults.
void finish_request(WebKitURISchemeRequest* request, Response answer, const std::string& cors_origin) {
  const auto size = answer.body.size();
  auto* body = new std::vector<std::uint8_t>(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), size, [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string reason(status_reason(answer.status));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), reason.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!answer.content_type.empty() && header_safe(answer.content_type)) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    soup_message_headers_replace(headers, "Content-Type", answer.content_type.c_str());
  }
  for (const Header& field : answer.headers.all()) {
    if (field.name == "content-type" || !header_safe(field.name) || !header_safe(field.value)) continue;
    soup_message_headers_append(headers, field.name.c_str(), field.value.c_str());
  }
  if (!cors_origin.empty()) {
    soup_message_headers_replace(headers, "Access-Control-Allow-Origin", cors_origin.c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the map
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<Headers*>(data)->add(name ? name : "", value ? value : "");
}

struct SchemeEntry {
  std::string name;
  SchemeHandler handler;
  SchemeOptions options;
  // Only the page's own scheme: a request from this origin gets it back as
  // Access-Control-Allow-Origin. Empty for every other scheme, whose answers keep their own.
  std::string echo_origin;
};

// One request whose body is still being read.
struct BodyRead {
  SchemeEntry* entry;
  SchemeRequest request;
  Responder responder;
  GInputStream* stream;
};

constexpr gsize body_chunk = 256 * 1024;

void dispatch(SchemeEntry* entry, SchemeRequest request, Responder responder) {
  try {
    entry->handler(std::move(request), std::move(responder));
  } catch (...) {
    // A handler must not throw; its responder (dropped by now) still answers with the fallback.
    diagnostic("[desktop] the handler of scheme " + entry->name + " threw; answered with its fallback");
  }
}

void on_body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    diagnostic(std::string("[desktop] cannot read a request body: ") + (error ? error->message : "unknown error"));
    g_clear_error(&error);
    read->responder.respond(text_response(400, "the request body could not be read"));
    g_object_unref(read->stream);
    delete read;
    return;
  }
  gsize size = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    g_object_unref(read->stream);
    SchemeEntry* entry = read->entry;
    SchemeRequest request = std::move(read->request);
    Responder responder = std::move(read->responder);
    delete read;
    dispatch(entry, std::move(request), std::move(responder));
    return;
  }
  read->request.body.insert(read->request.body.end(), bytes, bytes + size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(read->stream, body_chunk, G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

void on_scheme_request(WebKitURISchemeRequest* native, gpointer data) {
  auto* entry = static_cast<SchemeEntry*>(data);
  SchemeRequest request;
  const char* scheme = webkit_uri_scheme_request_get_scheme(native);
  const char* uri = webkit_uri_scheme_request_get_uri(native);
  const char* path = webkit_uri_scheme_request_get_path(native);
  const char* method = webkit_uri_scheme_request_get_http_method(native);
  request.scheme = scheme ? scheme : entry->name;
  request.uri = uri ? uri : "";
  request.path = path ? path : "";
  request.method = method ? method : "GET";
  if (const auto q = request.uri.find('?'); q != std::string::npos) {
    const auto hash = request.uri.find('#', q);
    request.query = request.uri.substr(q + 1, hash == std::string::npos ? std::string::npos : hash - q - 1);
  }
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(native)) {
    soup_message_headers_foreach(headers, collect_header, &request.headers);
  }

  std::string cors;
  if (!entry->echo_origin.empty() && request.headers.get("origin") == entry->echo_origin) {
    cors = entry->echo_origin;
  }
  auto ref = main_thread_ref(native);
  Responder responder(
      [ref, cors](Response answer) {
        if (on_main_thread()) {
          finish_request(static_cast<WebKitURISchemeRequest*>(ref.get()), std::move(answer), cors);
        } else {
          post_to_main([ref, cors, answer = std::move(answer)]() mutable {
            finish_request(static_cast<WebKitURISchemeRequest*>(ref.get()), std::move(answer), cors);
          });
        }
      },
      entry->options.fallback);

  GInputStream* body = webkit_uri_scheme_request_get_http_body(native);
  if (!body) {
    dispatch(entry, std::move(request), std::move(responder));
    return;
  }
  auto* read = new BodyRead{entry, std::move(request), std::move(responder), body};
  g_input_stream_read_bytes_async(body, body_chunk, G_PRIORITY_DEFAULT, nullptr, on_body_read, read);
}

}  // namespace

std::expected<void, StartError> ApplicationImpl::add_scheme(std::string name, SchemeHandler handler,
                                                            SchemeOptions options, std::string echo_origin) {
  if (name.empty() || !schemes.insert(name).second) {
    return std::unexpected(StartError{"the URI scheme '" + name + "' is empty or registered twice"});
  }
  if (view) return std::unexpected(StartError{"URI schemes must be registered before the window"});
  auto* entry = new SchemeEntry{name, std::move(handler), std::move(options), std::move(echo_origin)};
  webkit_web_context_register_uri_scheme(context, name.c_str(), on_scheme_request, entry,
                                         [](gpointer p) { delete static_cast<SchemeEntry*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  if (entry->options.secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
  if (entry->options.cors_enabled) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  if (entry->options.local) webkit_security_manager_register_uri_scheme_as_local(security, name.c_str());
  return {};
}

std::expected<void, StartError> Application::register_scheme(std::string name, SchemeHandler handler,
                                                             SchemeOptions options) {
  return impl_->add_scheme(std::move(name), std::move(handler), std::move(options));
}

}  // namespace korvenna::desktop
