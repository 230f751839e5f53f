#!/usr/bin/env python3
"""The side panels of the test build against the test peer.

    side_panels_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna finds Boris by a part of his name in the new-chat panel and starts their direct chat, which
opens; she creates a group and a channel there, each of which opens with its kind in the chat
information panel, and writes a new "О себе" in her profile. She logs out and Boris logs in in the
same program: he joins her group by its number through the join field, and the information panel
of his chat with Anna shows her new text. Anna, logged in again, sees Boris among the group's
members. Screenshots of the three panels go to the artifact folder.
"""
import sys

from korvenna_gui import (CHAT_ID, CLICK, CLICK_USER, FILL, INFO, RAIL, SET, USERS, Session, chat_open, check,
                          create_chat, join_group, new_chat_panel, open_chat_with_info, open_profile, peer_check_main,
                          save_bio, save_screenshot)

GROUP = "Поход на Эльбрус"
CHANNEL = "Вести с Эльбруса"
BIO = "Хожу в горы каждое лето, читаю в дороге."

def log_in(s, nickname, password):
    if not s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
                      f"the login screen for {nickname}"):
        return False
    s.sync(FILL, nickname, password)
    return s.wait_for("return !!document.querySelector('.row--active')", f"{nickname}'s first chat open")


def log_out(s):
    s.sync(CLICK, ".rail__btn--logout")
    return s.wait_for("return !!document.querySelector('.card__title')", "the login screen after logging out")


def side_panels(driver, binary, _client_binary, _port, _key, artifacts):
    s = Session(driver, binary)
    try:
        if not log_in(s, "anna", "anna-pass"):
            return

        # A part of Boris's surname finds him; his button starts (here: finds) their direct chat.
        if not new_chat_panel(s):
            return
        s.sync(SET, ".search__input", "Петр")
        if not s.wait_for("return document.querySelectorAll('.user').length > 0", "the search results"):
            return
        found = s.sync(USERS)
        check(found == [{"name": "Борис Петров", "nick": "@boris"}], f"the users found by 'Петр': {found}")
        s.sync(CLICK, ".group__toggle")
        save_screenshot(driver, s, artifacts, "korvenna-new-chat.png")
        s.sync(CLICK_USER, "Борис Петров")
        if not s.wait_for(chat_open("Борис Петров") + " && !!document.querySelector('.chatlist')",
                          "the direct chat open in the chat list"):
            return
        s.sync("if (!document.querySelector('.info')) document.querySelector('.chatview__head').click(); return null;")
        if s.wait_for("return document.querySelector('.info__name')?.textContent === 'Борис Петров'",
                      "the direct chat's information"):
            info = s.sync(INFO)
            check(info["subtitle"] == "@boris" and info["about"] == [["О себе", "Не заполнено"], ["Никнейм", "@boris"]]
                  and info["members"] == [], f"the direct chat's information: {info}")

        group = create_chat(s, GROUP, "g")
        channel = create_chat(s, CHANNEL, "c")
        if not check(group and channel, f"the new chats' numbers: {group}, {channel}"):
            return
        for title, kind in [(GROUP, "Групповой чат"), (CHANNEL, "Канал")]:
            info = open_chat_with_info(s, title)
            check(info is not None and info["subtitle"] == kind and info["members"] == [["Анна Смирнова", "owner"]],
                  f"the information of {title}: {info}")

        # Her new "О себе", saved as typed.
        stored = open_profile(s)
        if stored is None:
            return
        check(stored == "Люблю горы и хорошие книги.", f"the stored text in the profile: {stored!r}")
        if save_bio(s, BIO):
            saved = s.run("return (await api.invoke('get_profile', {})).bio;")
            check(saved == {"ok": BIO}, f"the server's text after the save: {saved}")
        save_screenshot(driver, s, artifacts, "korvenna-profile.png")
        s.sync(CLICK, RAIL.format("Чаты"))
        if not log_out(s):
            return

        # Boris joins the group by its number and reads Anna's new text beside their chat.
        if not log_in(s, "boris", "boris-pass"):
            return
        if join_group(s, f" {group}", GROUP):
            check(s.run(CHAT_ID, GROUP).get("ok") == group, "Boris's list holds the group he joined")
        info = open_chat_with_info(s, "Анна Смирнова")
        check(info is not None and ["О себе", BIO] in info["about"], f"Anna's text in Boris's panel: {info}")
        if not log_out(s):
            return

        if not log_in(s, "anna", "anna-pass"):
            return
        info = open_chat_with_info(s, GROUP)
        check(info is not None and info["members"] == [["Анна Смирнова", "owner"], ["Борис Петров", "member"]],
              f"Boris among the group's members for Anna: {info}")
        save_screenshot(driver, s, artifacts, "korvenna-chat-info.png")
    finally:
        s.end()


def main():
    return peer_check_main("side_panels_check", side_panels)


if __name__ == "__main__":
    sys.exit(main())
