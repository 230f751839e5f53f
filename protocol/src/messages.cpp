/*
 * Joins the protocol's message types to the generic JSON reader and writer. Outgoing requests and
 * push events are written into a fresh string, while incoming payloads are parsed into a value or
 * a JsonError. The small records get both directions from one macro.
 */
#include "korvenna/protocol/schemas.hpp"

namespace korvenna::protocol {

std::string serialize_client_request(const ClientRequest& request) {
  std::string out;
  // Byte strings dominate the size when present; reserving for them saves the regrowth copies.
  if (const auto* upload = std::get_if<RequestBody::UploadMedia>(&request.body)) {
    // A byte takes at most three digits and a comma, hence the factor 4. The sum is only an
    // estimate: escapes in the names can exceed it, and the string then grows as usual.
    out.reserve(upload->bytes.size() * 4 + upload->media_kind.size() + upload->filename.value_or(std::string()).size() +
                128);
  } else {
    out.reserve(128);
  }
  JsonWriter w(out);
  json::write_json(w, request);
  return out;
}

// Indexed by the variant's index(), so the names must keep the order of the alternatives in
// ResponseBody.
const std::array<std::string_view, 16> response_kind_names = json::detail::VariantOps<ResponseBody>::names;

std::string_view response_kind_name(const ResponseBody& body) {
  return response_kind_names[body.index()];
}

std::expected<ServerResponse, JsonError> deserialize_server_response(std::string_view payload) {
  return json::read_json<ServerResponse>(payload);
}

std::expected<ServerPush, JsonError> deserialize_server_push(std::string_view payload) {
  return json::read_json<ServerPush>(payload);
}

PageEvent serialize_push_event(std::string_view name, const ServerPush& push) {
  PageEvent event;
  event.name = std::string(name);
  // The writer appends straight into the event's payload, so no second string is copied.
  JsonWriter w(event.payload);
  json::write_json(w, push);
  return event;
}

// The serializer takes the caller's writer instead of returning a string, so a record can be
// written in the middle of a larger document.
#define KORVENNA_RECORD_IO(Type, stem)                                       \
  std::expected<Type, JsonError> deserialize_##stem(std::string_view text) { \
    return json::read_json<Type>(text);                                      \
  }                                                                          \
  void serialize_##stem(JsonWriter& w, const Type& value) {                  \
    json::write_json(w, value);                                              \
  }

KORVENNA_RECORD_IO(MessageView, message_view)
KORVENNA_RECORD_IO(ChatSummary, chat_summary)
KORVENNA_RECORD_IO(AttachmentInfo, attachment_info)
KORVENNA_RECORD_IO(ReactionCount, reaction_count)
KORVENNA_RECORD_IO(PeerCard, peer_card)
KORVENNA_RECORD_IO(MemberCard, member_card)
KORVENNA_RECORD_IO(UserCard, user_card)

#undef KORVENNA_RECORD_IO

}  // namespace korvenna::protocol
