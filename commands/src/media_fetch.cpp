/*
 * Answers a media request URI by fetching the bytes through the current client in a coroutine and
 * handing one response to a callback. Missing parameters give 404, an absent client gives 503, and
 * fetch errors are mapped to a status by kind. The callback is wrapped before the task is spawned,
 * so only the first answer gets through.
 */
#include "korvenna/commands/media_fetch.hpp"

#include <utility>
#include <vector>

#include "korvenna/async/task.hpp"

namespace korvenna::commands {

namespace asio = boost::asio;

MediaFetchError media_fetch_error(const client_core::NetError& error) {
  if (error.is<client_core::NetError::Transport>()) return MediaFetchError::Transport;
  if (error.is<client_core::NetError::Server>()) return MediaFetchError::Server;
  if (error.is<client_core::NetError::Protocol>()) return MediaFetchError::Protocol;
  if (error.is<client_core::NetError::Closed>()) return MediaFetchError::Closed;
  // Whatever matches none of the tests above is reported as a timeout, which ends as a 503.
  return MediaFetchError::Timeout;
}

asio::awaitable<void> media_fetch_task(std::shared_ptr<ServerState> state, std::optional<std::int64_t> c,
                                       std::optional<std::string> r, MediaRespond respond) {
  if (!c || !r) {
    respond(media_error_response(404));
    co_return;
  }
  std::optional<std::shared_ptr<client_core::NetClient>> client;
  {
    // The lock covers only the copying of the pointer. The fetch runs without it, so a slow
    // download does not hold up others who need client_mutex.
    auto guard = co_await state->client_mutex.lock();
    client = state->client;
  }
  if (!client || !*client) {
    respond(media_error_response(503));
    co_return;
  }
  std::string reference = std::move(*r);
  auto bytes = co_await (*client)->fetch_media(*c, std::move(reference));
  client.reset();
  if (!bytes) {
    respond(media_error_response(media_error_status(media_fetch_error(bytes.error()))));
    co_return;
  }
  respond(media_ok_response(std::move(*bytes)));
}

void handle_media_request(const asio::any_io_executor& runtime, std::shared_ptr<ServerState> state,
                          std::string_view uri, MediaRespond respond) {
  // Parsed before the spawn because uri is only a view; the task receives values of its own.
  MediaRequestParams params = media_request_params(uri);
  // The answer is owed whatever happens to the task: if it ends without answering (it cannot be
  // cancelled, but a stopped runtime destroys it), the last copy answers 503.
  struct Once {
    MediaRespond respond;
    bool done = false;
    ~Once() {
      if (!done && respond) respond(media_error_response(503));
    }
  };
  auto once = std::make_shared<Once>();
  once->respond = std::move(respond);
  MediaRespond guarded = [once](MediaAnswer answer) {
    if (once->done) return;
    // Set before the call, so that if the callback throws, the destructor does not answer a second
    // time. The flag is a plain bool, so copies must not be called from two threads at once.
    once->done = true;
    once->respond(std::move(answer));
  };
  async::spawn(runtime,
               media_fetch_task(std::move(state), params.container, std::move(params.reference), std::move(guarded)));
}

}  // namespace korvenna::commands
