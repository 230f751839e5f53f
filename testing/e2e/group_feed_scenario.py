#!/usr/bin/env python3
"""A group's feed at its bottom: Anna creates a group and Boris joins it by its number; both keep
it open while Anna writes 30 messages into it, every fifth a picture. After each message, once its
pictures have loaded, both feeds show their last bubble's bottom within the view, her own messages
in her window and hers arriving in his. Boris then opens another chat and the group again: the
group opens at its bottom, pictures and all.
"""
import sys

from korvenna_gui import PHOTO_INPUT, send_files, tiles_loaded
from two_users import check, poll, scenario_main, shows_text

GROUP = "Фотоклуб на выезде"
COUNT = 30
# The last bubble's bottom within the feed's view (a pixel's rounding allowed), and the gap below it.
AT_BOTTOM = """const f = document.querySelector('.chatview__feed');
const b = [...f.querySelectorAll('.bub')].at(-1);
if (!b) return {ok: false, gap: null};
const gap = b.getBoundingClientRect().bottom - f.getBoundingClientRect().bottom;
return {ok: gap <= 1 && f.scrollHeight - f.scrollTop - f.clientHeight < 2, gap,
        below: f.scrollHeight - f.scrollTop - f.clientHeight, jump: !!document.querySelector('.chatview__jump')};"""


def at_bottom(user, what):
    """A bounded wait for the last bubble at the bottom of the view; a failure with the gap left."""
    if user.holds(f"return (() => {{ {AT_BOTTOM} }})().ok;", seconds=15):
        return True
    return check(False, f"{user.name}: {what}: the last bubble is not at the bottom: {user.sync(AT_BOTTOM)}")


def pictures_loaded(user, mid):
    return poll(lambda: tiles_loaded(user.s, mid, 1), seconds=60, interval=0.2)


def body(run):
    users = run.anna_and_boris(in_their_chat=False)
    if not users:
        return
    anna, boris = users
    group = anna.create_chat(GROUP, "g")
    if not (check(group, f"anna: the new group's number: {group!r}") and boris.join_group(group, GROUP)):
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
        else:
            text = f"Анна: сообщение {i} в группе"
            if not (anna.send(text) and boris.wait_for(shows_text(text), f"message {i}")):
                return
        for user in (anna, boris):
            if not at_bottom(user, f"after message {i}"):
                user.screenshot(f"not-at-bottom-{i}")
                return
    anna.screenshot("own-feed-at-bottom")
    boris.screenshot("feed-at-bottom")

    # Opened again, with its pictures: at the bottom once they are in.
    if not (boris.open_chat("Избранное") and boris.open_chat(GROUP)):
        return
    last = boris.sync("return Number([...document.querySelectorAll('.bub')].at(-1).dataset.mid);")
    check(pictures_loaded(boris, last), "boris: the last picture loaded after reopening")
    if at_bottom(boris, "the group opened again"):
        boris.screenshot("reopened-at-bottom")


if __name__ == "__main__":
    sys.exit(scenario_main("group_feed", body))
