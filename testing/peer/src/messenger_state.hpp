// The messenger's state file: everything the store keeps, as one JSON text, for a peer that is
// stopped and started again (korvenna_peer --keep-state). Who is logged in is left out: sessions
// end with the process.
//
// The text is read strictly: a number must be a whole number of the field's range, every field
// must be there with its type, and the whole must hold together (members, authors and readers
// are accounts, each id is below its counter, an upload's bytes fit its length). A text that does
// not is refused whole, so that a peer never serves half of a damaged state.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "messenger_store.hpp"

namespace korvenna::peer::detail {

std::string state_text(const Store& store);

// The store the text describes (its clock left empty), or why the text is not a state file.
[[nodiscard]] std::expected<Store, std::string> store_from_state_text(std::string_view text);

}  // namespace korvenna::peer::detail
