/*
 * Fills a store with accounts, chats, messages and generated pictures that come out the same on
 * each run, apart from dates counted back from the store's clock. seed_demo goes first and makes
 * the accounts; seed_demo_bulk picks them up by position and adds groups in bulk, one oversized
 * message and one long conversation. Both go through the store's own add and append calls, so ids
 * and sequence numbers follow the order of the statements. Moving or inserting a step renumbers
 * what comes after it.
 */
#include "messenger_demo.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "messenger_media.hpp"

namespace korvenna::peer {

namespace {

// The order counts: both seeding functions take these accounts from the store by index, 0 to 3.
const std::vector<DemoAccount> kDemoAccounts = {
    {"Анна Смирнова", "anna", "+79990000001", "anna@korvenna.test", "anna-pass"},
    {"Борис Петров", "boris", "+79990000002", "boris@korvenna.test", "boris-pass"},
    {"Вера Ким", "vera", "+79990000003", "vera@korvenna.test", "vera-pass"},
    {"Глеб Орлов", "gleb", "+79990000004", "gleb@korvenna.test", "gleb-pass"},
};

}  // namespace

const std::vector<DemoAccount>& demo_accounts() {
  return kDemoAccounts;
}

namespace detail {

void seed_demo(Store& store) {
  for (const auto& d : kDemoAccounts) store.add_account(d);
  // The indices fit only when the store was empty before; otherwise they would pick accounts that
  // were there already.
  const std::int64_t anna = store.accounts[0].account_id, boris = store.accounts[1].account_id,
                     vera = store.accounts[2].account_id, gleb = store.accounts[3].account_id;
  const std::int64_t minute = 60'000;
  // Each message below moves t on by a minute before it is stored, so the first is 179 minutes old
  // and the channel's post, the ninth, is 171 minutes old.
  std::int64_t t = store.now() - 180 * minute;

  // Makes a picture in three sizes and stores it as an upload that is already complete, the state
  // a finished upload has. It returns the attachment that refers to it, ready to go into a
  // message.
  auto picture = [&](std::int64_t container, std::int64_t owner, std::uint32_t w, std::uint32_t h, int hue,
                     const std::string& name) {
    auto colour = [hue, w, h](std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) {
      // Red runs from 0 to 255 across the width, shifted by the hue and wrapped to a byte: at x =
      // 95 of 96 with hue 10 it is 265, stored as 9. The max keeps a picture one pixel wide or
      // high from dividing by zero.
      rgb[0] = static_cast<std::uint8_t>((x * 255 / std::max(1u, w - 1) + hue) & 0xFF);
      rgb[1] = static_cast<std::uint8_t>((y * 255 / std::max(1u, h - 1) + 2 * hue) & 0xFF);
      // Squares of 8 pixels alternate between 200 and 60. With the largest hue used here, 160, the
      // sum reaches 240 and still fits a byte.
      rgb[2] = static_cast<std::uint8_t>((((x / 8) + (y / 8)) % 2 ? 200 : 60) + hue / 4);
    };
    Bytes full = make_png(w, h, colour);
    // A quarter of each side, taking every fourth pixel of the same pattern: 96x64 becomes 24x16,
    // whose last pixel reads the point (92, 60).
    Bytes mini = make_png(w / 4, h / 4,
                          [&](std::uint32_t x, std::uint32_t y, std::uint8_t rgb[3]) { colour(x * 4, y * 4, rgb); });
    Bytes tiny;
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        std::uint8_t rgb[3];
        // Samples near the middle of each cell of a 4x3 grid. For 96x64 the columns are 12, 36, 60
        // and 84, the rows 10, 31 and 52.
        colour(x * w / 4 + w / 8, y * h / 3 + h / 6, rgb);
        tiny.insert(tiny.end(), rgb, rgb + 3);
      }
    }
    Bytes body = media::pack_image_pair(full, mini);
    StoredUpload& u = store.add_upload(container, owner, "image", name, body.size());
    u.bytes = std::move(body);
    u.complete = true;
    return store.attachment_for(u, media::tiny_preview(4, 3, tiny));
  };
  // One entry for each emoji, in the order of first use, with the accounts collected in it. The
  // two 🔥 below end up as one entry with two accounts.
  auto react = [](StoredMessage& m, const std::string& emoji, std::int64_t who) {
    for (auto& r : m.reactions) {
      if (r.emoji == emoji) {
        r.accounts.push_back(who);
        return;
      }
    }
    m.reactions.push_back({emoji, {who}});
  };

  StoredChat direct;
  // No title is set: chat_title shows each side of a direct chat the other member's name.
  direct.type_code = "d";
  direct.members = {{anna, std::nullopt, false}, {boris, std::nullopt, false}};
  StoredChat& d = store.add_chat(std::move(direct));
  StoredMessage& hello = store.append(d, anna, "Привет, Борис! Как прошли выходные?", std::nullopt, {}, t += minute);
  // Kept as a number, so the reply below does not depend on the reference outliving the next
  // append.
  std::int64_t hello_id = hello.message_id;
  StoredMessage& answer = store.append(d, boris, "Отлично! Ходили в горы, вот вид с перевала.", hello_id,
                                       {picture(d.container_tenant_id, boris, 96, 64, 10, "pereval.png")}, t += minute);
  react(answer, "👍", anna);
  react(answer, "🔥", anna);
  react(answer, "🔥", boris);
  store.append(d, anna, "Красота! В следующий раз зовите меня.", answer.message_id, {}, t += minute);
  // A read mark is the seq of the last message read. chat_summary counts messages by others with a
  // higher seq as unread.
  d.read[boris] = 2;

  StoredChat group;
  group.type_code = "g";
  group.title = "Походный клуб";
  group.members = {{anna, "owner", true}, {boris, "member", false}, {vera, "member", false}};
  StoredChat& g = store.add_chat(std::move(group));
  store.append(g, anna, "Всем привет! Собираемся в субботу в 8:00 у вокзала.", std::nullopt, {}, t += minute);
  StoredMessage& plan = store.append(g, vera, "Я возьму палатку и котелок.", std::nullopt, {}, t += minute);
  react(plan, "❤️", anna);
  store.append(g, boris, "Фотографии с прошлого похода:", std::nullopt,
               {picture(g.container_tenant_id, boris, 80, 60, 40, "les.png"),
                picture(g.container_tenant_id, boris, 60, 80, 90, "ozero.png")},
               t += minute);

  StoredChat topics;
  topics.type_code = "gt";
  topics.title = "Книжный клуб";
  topics.members = {{boris, "owner", true}, {anna, "member", false}, {gleb, "member", false}};
  StoredChat& b = store.add_chat(std::move(topics));
  store.append(b, boris, "Тема месяца: «Мастер и Маргарита». Обсуждаем в пятницу.", std::nullopt, {}, t += minute);
  store.append(b, gleb, "Дочитал вторую часть, есть что сказать.", std::nullopt, {}, t += minute);

  StoredChat channel;
  channel.type_code = "c";
  channel.title = "Новости клуба";
  channel.members = {{anna, "owner", true}, {vera, "subscriber", false}};
  StoredChat& c = store.add_chat(std::move(channel));
  store.append(c, anna, "Открыт набор в летний поход. Пишите в группу клуба!", std::nullopt,
               {picture(c.container_tenant_id, anna, 64, 64, 160, "afisha.png")}, t += minute);

  // Vera's own notes.
  for (auto& [id, chat] : store.chats) {
    // The notes chats are not made in this function; the one wanted is found among the store's
    // chats by its flag and its first member.
    if (chat.is_self && chat.members.front().account_id == vera) {
      store.append(chat, vera, "Не забыть: спальник, фонарик, термос.", std::nullopt, {}, t += minute);
    }
  }
  store.accounts[0].bio = "Люблю горы и хорошие книги.";
  store.accounts[2].bio = "Фотограф клуба.";
}

void seed_demo_bulk(Store& store, std::uint32_t chats, std::uint32_t messages, std::uint32_t huge) {
  // Ten themes against seven phrases: titles and previews vary the way a real list's do, so a
  // search narrows it step by step instead of matching all or nothing.
  static constexpr std::array<std::string_view, 10> kThemes = {
      "Походы", "Книги", "Кино", "Фотография", "Дача", "Спорт", "Работа", "Соседи", "Музыка", "Путешествия"};
  static constexpr std::array<std::string_view, 7> kPhrases = {
      "Кто идёт в субботу?",         "Скинул файлы в общую папку.", "Перенесём на следующую неделю.",
      "Спасибо всем, было здорово!", "Напоминаю про взносы.",       "Есть свежие новости?",
      "Отличная идея, поддерживаю."};
  // Without the four demo accounts there is nobody to put in the groups, so nothing is added.
  if (store.accounts.size() < 4) return;
  const std::int64_t anna = store.accounts[0].account_id, boris = store.accounts[1].account_id,
                     vera = store.accounts[2].account_id, gleb = store.accounts[3].account_id;
  const std::int64_t minute = 60'000, day = 1440 * minute;
  const std::array<std::int64_t, 4> authors = {anna, boris, vera, gleb};

  // Theme, phrase and author go round with periods 10, 7 and 4. For i = 12 the title is "Кино 13",
  // the phrase is number 5 counted from 0, and the author is anna. Theme and phrase together
  // repeat only after 70 groups.
  for (std::uint32_t i = 0; i < chats; ++i) {
    StoredChat group;
    group.type_code = "g";
    group.title = std::string(kThemes[i % kThemes.size()]) + " " + std::to_string(i + 1);
    group.members = {{anna, "owner", true}, {boris, "member", false}, {vera, "member", false}, {gleb, "member", false}};
    StoredChat& g = store.add_chat(std::move(group));
    // A day back and one minute more for each group, so later groups are older and lists sorted by
    // time show them in the order made.
    store.append(g, authors[i % authors.size()], std::string(kPhrases[i % kPhrases.size()]), std::nullopt, {},
                 store.now() - day - static_cast<std::int64_t>(i) * minute);
  }

  if (huge > 0) {
    StoredChat group;
    group.type_code = "g";
    group.title = "Огромное сообщение";
    group.members = {{anna, "owner", true}, {boris, "member", false}};
    StoredChat& g = store.add_chat(std::move(group));
    // Three short messages start here, and the huge one follows at 297 minutes before now, still
    // older than the demo's first message.
    const std::int64_t at = store.now() - 300 * minute;
    for (std::size_t k = 0; k < 3; ++k) {
      store.append(g, k % 2 == 0 ? anna : boris, std::string(kPhrases[k]), std::nullopt, {},
                   at + static_cast<std::int64_t>(k) * minute);
    }
    // The phrases over and over, counted in characters (the Cyrillic ones take two bytes each).
    std::string text;
    std::uint32_t length = 0;
    // Stops at exactly `huge` characters, in the middle of a word if need be. With 25, the first
    // phrase gives 19, the space makes 20, and "Скину" from the second fills the rest.
    for (std::size_t k = 0; length < huge; ++k) {
      const std::string_view phrase = kPhrases[k % kPhrases.size()];
      for (std::size_t i = 0; i < phrase.size() && length < huge;) {
        // Steps over whole characters, assuming one byte for ASCII and two for anything else. A
        // phrase with a three-byte character, such as a long dash, would be cut inside it.
        const std::size_t n = (static_cast<unsigned char>(phrase[i]) & 0x80) == 0 ? 1 : 2;
        text.append(phrase.substr(i, n));
        i += n;
        ++length;
      }
      // The phrase may have used up the last character, and then no space may follow.
      if (length < huge) {
        text += ' ';
        ++length;
      }
    }
    store.append(g, boris, std::move(text), std::nullopt, {}, at + 3 * minute);
    g.read[anna] = g.read[boris] = g.messages.back().seq;
  }

  // Comes after the huge group, which does not depend on this count. It also ensures that the chat
  // below has a last message for the read marks.
  if (messages == 0) return;
  StoredChat group;
  group.type_code = "g";
  group.title = "Длинная переписка";
  group.members = {{anna, "owner", true}, {boris, "member", false}};
  StoredChat& g = store.add_chat(std::move(group));
  const std::int64_t last = store.now() - 240 * minute;
  for (std::uint32_t k = 0; k < messages; ++k) {
    std::string text = "№" + std::to_string(k + 1) + ". " + std::string(kPhrases[k % kPhrases.size()]);
    // Every third message is a paragraph, so the feed holds bubbles of one line and of several.
    if (k % 3 == 2) {
      for (std::size_t p = 1; p < 5; ++p) text += " " + std::string(kPhrases[(k + p) % kPhrases.size()]);
    }
    // Dates run up to 240 minutes before now, a minute apart: of 100 messages the first is 339
    // minutes old and the last 240. Even k is anna's, odd k boris's.
    store.append(g, k % 2 == 0 ? anna : boris, std::move(text), std::nullopt, {},
                 last - static_cast<std::int64_t>(messages - 1 - k) * minute);
  }
  // Both have read it all: every opening of it is the same, with no unread mark to clear.
  g.read[anna] = g.read[boris] = g.messages.back().seq;
}

}  // namespace detail
}  // namespace korvenna::peer
