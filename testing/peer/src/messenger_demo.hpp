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

// After seed_demo: `chats` more groups ("Походы 1", "Книги 2", ... in ten themes, owner Анна, all
// four accounts, one message each) and, when `messages` is not 0, the group "Длинная переписка" of
// Анна and Борис with that many messages. All of it is dated before the demo's messages, so the
// demo chats keep their places in every list, and numbered after them, which keep their numbers.
void seed_demo_bulk(Store& store, std::uint32_t chats, std::uint32_t messages, std::uint32_t huge = 0);

}  // namespace korvenna::peer::detail
