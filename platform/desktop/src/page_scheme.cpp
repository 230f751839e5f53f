// The page's own scheme, korvenna://localhost: the page's assets by exact path, its commands to
// the command sink, and its window operations to the application.
#include <memory>
#include <variant>

#include "application_impl.hpp"
#include "korvenna/desktop/application.hpp"

namespace korvenna::desktop {

namespace {

// Sorts a request by its path: window operations and commands under the IPC prefix, anything else
// looked up as an asset. A path that has the prefix but does not parse is answered 404 without
// trying the assets.
void serve_page_request(const std::weak_ptr<ApplicationImpl>& weak, const AssetTable& assets, const CommandSink& sink,
                        SchemeRequest request, Responder responder) {
  const auto target = parse_ipc_path(request.path);
  if (!target) {
    switch (target.error()) {
      case IpcPathError::BadCommandName:
        responder.respond(text_response(404, "unknown command"));
        return;
      case IpcPathError::UnknownWindowOp:
        responder.respond(text_response(404, "unknown window operation"));
        return;
      case IpcPathError::NotIpc:
        break;
    }
    const Asset* asset = assets.find(request.path);
    if (!asset) {
      responder.respond(text_response(404, "not found"));
      return;
    }
    // Unpacked anew for each request; a failure is logged with its cause, while the page gets a
    // general message.
    auto bytes = decompress(*asset);
    if (!bytes) {
      diagnostic("[desktop] asset " + std::string(asset->path) + " cannot be served: " + bytes.error());
      responder.respond(text_response(500, "the asset is damaged"));
      return;
    }
    Response answer;
    answer.content_type = std::string(asset->content_type);
    answer.body = std::move(*bytes);
    responder.respond(std::move(answer));
    return;
  }
  // Reached by IPC paths alone, so assets are served whatever the method.
  if (request.method != "POST") {
    responder.respond(text_response(405, "commands are sent with POST"));
    return;
  }
  if (const auto* window = std::get_if<IpcWindow>(&*target)) {
    // The lock keeps the application alive until the operation has returned its response.
    const auto impl = weak.lock();
    responder.respond(impl ? impl->window_operation(window->op, request.body)
                           : text_response(500, "the application is gone"));
    return;
  }
  if (!sink) {
    responder.respond(text_response(500, "no command handler"));
    return;
  }
  std::string name = std::get<IpcCommand>(*target).name;
  try {
    // The responder moves into the completion, so nothing can be answered from here afterwards. If
    // the sink throws, the fallback is delivered once the last handle to the responder's state is
    // gone.
    sink(std::move(name), std::move(request.body), std::move(request.headers), Completion(std::move(responder)));
  } catch (...) {
    diagnostic("[desktop] the command handler threw; the command answered \"no answer\"");
  }
}

}  // namespace

std::expected<void, StartError> Application::serve_page(const AssetTable& assets, CommandSink sink) {
  // The handler holds the application weakly and so does not prolong its life; the asset table and
  // the sink are its own copies.
  std::weak_ptr<ApplicationImpl> weak = impl_;
  SchemeOptions options;
  options.fallback = no_answer_response();
  return impl_->add_scheme(
      "korvenna",
      [weak, assets, sink = std::move(sink)](SchemeRequest request, Responder responder) {
        serve_page_request(weak, assets, sink, std::move(request), std::move(responder));
      },
      std::move(options), std::string(page_origin));
}

}  // namespace korvenna::desktop
