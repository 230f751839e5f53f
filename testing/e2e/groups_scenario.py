#!/usr/bin/env python3
"""Groups: Anna creates a group and Boris joins it by its number; her information panel lists him
among its members and what she writes there reaches his window. Boris leaves the group through his
chat list's menu: it goes from his list, Anna's panel lists her alone again, and what she writes
after that does not bring it back to him.
"""
import sys

from two_users import check, js, scenario_main, shows_text

GROUP = "Сплав по Катуни"
HELLO = "Анна: добро пожаловать в группу!"
AFTER = "Анна: Борис ушёл, пишу уже без него"
LATER = "Анна: а это уже лично тебе"
ROW = "return [...document.querySelectorAll('.row__title')].some(t => t.textContent === " + js(GROUP) + ")"


def body(run):
    users = run.anna_and_boris(in_their_chat=False)
    if not users:
        return
    anna, boris = users
    group = anna.create_chat(GROUP, "g")
    if not check(group, f"anna: the new group's number: {group!r}"):
        return
    info = anna.info(GROUP)
    check(info is not None and info["subtitle"] == "Групповой чат" and info["members"] == [["Анна Смирнова", "owner"]],
          f"anna: the new group's information: {info}")

    # Boris joins by the number; Anna sees him among the members and he gets her message.
    if not boris.join_group(group, GROUP):
        return
    boris.screenshot("joined")
    info = anna.info(GROUP)
    check(info is not None and info["members"] == [["Анна Смирнова", "owner"], ["Борис Петров", "member"]],
          f"anna: Boris among the group's members: {info}")
    anna.screenshot("members")
    if anna.send(HELLO) and boris.wait_for(shows_text(HELLO), "Anna's message in the group"):
        boris.screenshot("message-in-group")

    # He leaves: gone from his list, and from her members.
    if not boris.row_menu(GROUP, "Покинуть"):
        return
    boris.wait_for(f"return !({ROW[len('return '):]})", "the group gone from his chat list")
    info = anna.info(GROUP)
    check(info is not None and info["members"] == [["Анна Смирнова", "owner"]],
          f"anna: the members after Boris left: {info}")
    anna.screenshot("after-leave")
    # What she writes there after he left does not reach him: her next message, in their direct
    # chat, comes to his window after it would have, and his list is still without the group.
    if anna.send(AFTER) and anna.open_chat("Борис Петров") and anna.send(LATER):
        boris.wait_for("return [...document.querySelectorAll('.row')].some(r =>"
                       " r.querySelector('.row__title').textContent === 'Анна Смирнова'"
                       f" && r.querySelector('.row__snippet').textContent === {js(LATER)})",
                       "Anna's later message in his chat list")
        check(not boris.sync(ROW), "boris: the group he left came back with Anna's message there")
        boris.screenshot("after-leave")


if __name__ == "__main__":
    sys.exit(scenario_main("groups", body))
