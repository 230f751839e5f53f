#!/usr/bin/env python3
"""A group's feed at its bottom: Anna creates a group and Boris joins it by its number; both keep
it open while Anna writes 30 messages into it, every fifth a picture. After each message, once its
pictures have loaded, both feeds show their last bubble's bottom within the view, her own messages
in her window and hers arriving in his. A second window of Anna's account looks at another chat
meanwhile: the group's row there follows her messages and never counts them unread. Then her own
messages of three lines and of 1,000 characters end at the bottom of her long feed too, also while
the composer grows as she types them. Boris then opens another chat and the group again: the group
opens at its bottom, pictures and all.
"""
import sys

from korvenna_gui import ENTER, PHOTO_INPUT, send_files, tiles_loaded
from two_users import check, js, poll, scenario_main, shows_text

GROUP = "Фотоклуб на выезде"
COUNT = 30
SHIFT = "\ue008"
LINES = ["Анна: первая строка", "вторая строка", "и третья"]
LONG = ("Анна: длинное сообщение в группу, " + "слово за словом " * 70)[:999] + "."
# The last bubble's bottom within the feed's view (a pixel's rounding allowed), and the gap below it.
AT_BOTTOM = """const f = document.querySelector('.chatview__feed');
const b = [...f.querySelectorAll('.bub')].at(-1);
if (!b) return {ok: false, gap: null};
const gap = b.getBoundingClientRect().bottom - f.getBoundingClientRect().bottom;
return {ok: gap <= 1 && f.scrollHeight - f.scrollTop - f.clientHeight < 2, gap,
        below: f.scrollHeight - f.scrollTop - f.clientHeight, jump: !!document.querySelector('.chatview__jump')};"""
# The last picture of the feed has loaded.
LAST_PICTURE_LOADED = """const img = [...document.querySelectorAll('.chatview__feed img.att-img__pic')].at(-1);
return !!img && img.complete && img.naturalWidth > 0;"""


def group_row(user):
    return user.sync("const r = [...document.querySelectorAll('.row')]"
                     f".find(r => r.querySelector('.row__title').textContent === {js(GROUP)});"
                     " return r ? {snippet: r.querySelector('.row__snippet').textContent,"
                     " badge: r.querySelector('.row__badge')?.textContent ?? null} : null;")


def at_bottom(user, what):
    """A bounded wait for the last bubble at the bottom of the view; a failure with the gap left."""
    if user.holds(f"return (() => {{ {AT_BOTTOM} }})().ok;", seconds=15):
        return True
    return check(False, f"{user.name}: {what}: the last bubble is not at the bottom: {user.sync(AT_BOTTOM)}")


def pictures_loaded(user, mid):
    return poll(lambda: tiles_loaded(user.s, mid, 1), seconds=60, interval=0.2)


def own_row_follows(second, snippet, what):
    """Her other window: the group's row shows her message, with no unread badge for it."""
    if poll(lambda: (group_row(second) or {}).get("snippet") == snippet, seconds=15, interval=0.1):
        row = group_row(second)
        return check(row["badge"] is None, f"{second.name}: {what}: a badge for her own message: {row}")
    return check(False, f"{second.name}: {what}: the group's row does not show {snippet!r}: {group_row(second)}")


def tall_own_messages(anna, boris):
    """Three lines and 1,000 characters from Anna at the bottom of the long feed."""
    anna.type(LINES[0] + "".join(SHIFT + ENTER + SHIFT + line for line in LINES[1:]))
    if not at_bottom(anna, "three lines typed, the composer grown"):
        anna.screenshot("composer-grown")
    anna.type(ENTER)
    three = "\n".join(LINES)
    if anna.wait_for(shows_text(three), "her three lines") and boris.wait_for(shows_text(three), "her three lines"):
        for user in (anna, boris):
            if not at_bottom(user, "her message of three lines"):
                user.screenshot("three-lines-not-at-bottom")
    anna.type(LONG)
    if not at_bottom(anna, "1,000 characters typed, the composer at its tallest"):
        anna.screenshot("composer-tallest")
    anna.type(ENTER)
    if anna.wait_for(shows_text(LONG), "her 1,000 characters") and boris.wait_for(shows_text(LONG), "her 1,000 characters"):
        for user in (anna, boris):
            if not at_bottom(user, "her message of 1,000 characters"):
                user.screenshot("long-not-at-bottom")
    anna.screenshot("tall-own-messages-at-bottom")


def body(run):
    users = run.anna_and_boris(in_their_chat=False)
    if not users:
        return
    anna, boris = users
    group = anna.create_chat(GROUP, "g")
    if not (check(group, f"anna: the new group's number: {group!r}") and boris.join_group(group, GROUP)):
        return
    # Her account in a second window, logged in once the group is there, looking at another chat.
    second = run.user("anna-second")
    if not (second.login("anna") and second.open_chat("Избранное")):
        return
    for i in range(1, COUNT + 1):
        if i % 5 == 0:
            sent = send_files(anna.s, PHOTO_INPUT, [{"name": f"snimok{i}.png", "width": 640, "height": 480}],
                              f"anna: picture {i}")
            if not sent:
                return
            mid = sent[0]
            if not boris.wait_for(f"return !!document.querySelector('.bub[data-mid=\"{mid}\"]')", f"picture {i}"):
                return
            for user in (anna, boris):
                check(pictures_loaded(user, mid), f"{user.name}: picture {i} loaded")
            own_row_follows(second, "Фото", f"picture {i}")
        else:
            text = f"Анна: сообщение {i} в группе"
            if not (anna.send(text) and boris.wait_for(shows_text(text), f"message {i}")):
                return
            own_row_follows(second, text, f"message {i}")
        for user in (anna, boris):
            if not at_bottom(user, f"after message {i}"):
                user.screenshot(f"not-at-bottom-{i}")
                return
    anna.screenshot("own-feed-at-bottom")
    boris.screenshot("feed-at-bottom")
    second.screenshot("own-messages-not-unread")
    tall_own_messages(anna, boris)

    # Opened again, with its pictures: at the bottom once they are in.
    if not (boris.open_chat("Избранное") and boris.open_chat(GROUP)):
        return
    check(boris.holds(LAST_PICTURE_LOADED, seconds=60), "boris: the last picture loaded after reopening")
    if at_bottom(boris, "the group opened again"):
        boris.screenshot("reopened-at-bottom")


if __name__ == "__main__":
    sys.exit(scenario_main("group_feed", body))
