#!/usr/bin/env python3
"""Profile: Anna writes a new "О себе" in her profile and Boris, looking at their chat's
information panel again, reads it there; she empties it and his panel says "Не заполнено".
"""
import sys

from two_users import check, scenario_main

DEMO_BIO = "Люблю горы и хорошие книги."
BIO = "Летом сплавляюсь по Катуни, зимой читаю.\nПишите в любое время."


def about(info):
    return dict(map(tuple, info["about"])).get("О себе") if info else None


def body(run):
    users = run.anna_and_boris(in_their_chat=False)
    if not users:
        return
    anna, boris = users
    seen = about(boris.info("Анна Смирнова"))
    check(seen == DEMO_BIO, f"boris: Anna's text before she edits it: {seen!r}")
    stored = anna.open_profile()
    check(stored == DEMO_BIO, f"anna: her stored text in the profile: {stored!r}")

    for moment, text, shown in [("edited", BIO, BIO), ("emptied", "", "Не заполнено")]:
        if not anna.save_bio(text):
            return
        anna.screenshot(f"profile-{moment}")
        if (info := boris.info("Анна Смирнова")) is not None:
            check(about(info) == shown, f"boris: Anna's text once {moment}: {about(info)!r}, expected {shown!r}")
            boris.screenshot(f"info-{moment}")
    anna.back_to_chats()


if __name__ == "__main__":
    sys.exit(scenario_main("profile", body))
