// The demo data every fresh messenger holds unless told otherwise: the four accounts of
// demo_accounts(), each with their own notes chat, a direct chat, a group, a group with topics and
// a channel, with replies, reactions, read marks, profile texts and pictures (PNG files made here,
// stored as image pairs with a tiny preview). The local run and the tests log in to these; the
// tests rely on their numbers, so the order in which they are made is part of what they are.
#pragma once

#include "messenger_store.hpp"

namespace korvenna::peer::detail {

// Fills an empty store; the messages are dated from three hours before the store's clock.
void seed_demo(Store& store);

}  // namespace korvenna::peer::detail
