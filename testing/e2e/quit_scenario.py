#!/usr/bin/env python3
"""Quit while content may not have reached the server. This script plays the desktop's tray (a
StatusNotifierWatcher with a host). Anna sends Boris a text into a frozen server (SIGSTOP), closes
her window to the tray and chooses the tray's "Выход": the window comes back with the program's
own question over it (found through the accessibility bus, as a screen reader finds it), which
says that messages are still being sent and offers "Подождать" first and "Выйти всё равно".
Escape chooses "Подождать": the question goes, the program stays. The server goes on, the text
reaches Boris, and "Выход" then ends the program at once. On her next start she sends into the
frozen server again and her page hangs (its web process stopped): "Выход" asks all the same, and
"Выйти всё равно", clicked with the pointer, ends the program.
"""
import os
import signal
import subprocess
import sys

import korvenna_a11y
from frozen_server_scenario import Frozen
from korvenna_a11y import Atspi
from korvenna_gui import ENTER, request_close
from korvenna_tray import close_and_wait, item_properties, menu_click, menu_layout, pump_until, wait_window
from two_users import check, scenario_main, shows_text
from window_scenario import Program, anna_with_tray, item_of, with_tray

FIRST = "Анна: это уйдёт, пока сервер стоит"
SECOND = "Анна: а это уже не дождётся"
SENDING = "return document.querySelector('.composer__status')?.textContent === 'Отправляется…'"
SENT = ("return document.querySelector('.composer__field').value === ''"
        " && !document.querySelector('.composer__status')")
TITLE = "Выйти из Корвенны?"
UNDER_WAY = "Сообщения или файлы ещё отправляются. Если выйти сейчас, они могут не дойти до сервера."
ANSWERS = ["Подождать", "Выйти всё равно"]


def tray_quit(bus, service):
    props = item_properties(bus, service)
    quit_id = next((i for i, p in menu_layout(bus, service, props["Menu"]) if p.get("label") == "Выход"), None)
    if check(quit_id is not None, "no \"Выход\" in the tray's menu"):
        menu_click(bus, service, props["Menu"], quit_id)
    return quit_id is not None


def question_of(pid):
    """The question's dialog of the program `pid` once it shows: (dialog, labels, buttons), or None."""
    def shown():
        dialog = korvenna_a11y.find(pid, Atspi.Role.ALERT) or korvenna_a11y.find(pid, Atspi.Role.DIALOG)
        if not dialog:
            return None
        labels, buttons = korvenna_a11y.labels_and_buttons(dialog)
        return (dialog, labels, buttons) if buttons else None
    return pump_until(shown, "the program's question over its window")


def asked(pid, program, what):
    """The window shown with the question over it, saying that content is still being sent."""
    if not wait_window(program, f"{what}: the window shown for the question", lambda i: i["mapped"], pid=pid)[0]:
        return None
    question = question_of(pid)
    if not question:
        return None
    _, labels, buttons = question
    check(TITLE in labels and UNDER_WAY in labels, f"{what}: the question's texts: {labels}")
    check(buttons == ANSWERS, f"{what}: the question's answers: {buttons}")
    return question


def quits(run, bus, watcher):
    started = anna_with_tray(run, bus, watcher)
    if not started:
        return
    anna, boris, pid, program, service, window = started

    with Frozen(run):
        anna.type(FIRST + ENTER)
        if not anna.wait_for(SENDING, "her text being sent into the frozen server", seconds=10):
            return
        close_and_wait(program, window, "Anna's window hidden by a close", lambda i: not i["mapped"], pid=pid,
                       close=request_close)
        if not tray_quit(bus, service) or not asked(pid, program, "the quit while her text is sent"):
            return
        # "Подождать" is the default: Escape.
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        check(pump_until(lambda: korvenna_a11y.find(pid, Atspi.Role.ALERT) is None
                         and korvenna_a11y.find(pid, Atspi.Role.DIALOG) is None, "the question gone after Escape"),
              "anna: the question stays after Escape")
        check(program.poll() is None, "anna: \"Подождать\" ended the program")
    # The server goes on: the text arrives; nothing is under way any more and "Выход" just quits.
    if not (boris.wait_for(shows_text(FIRST), "Anna's text sent while she waited") and
            anna.wait_for(SENT, "her composer empty once the text arrived")):
        return
    if not tray_quit(bus, service):
        return
    check(pump_until(lambda: program.poll() is not None, "Anna's program ending after \"Выход\""),
          "anna: the program still runs after \"Выход\" with nothing under way")

    anna.restart()
    if not (anna.login() and anna.open_chat("Борис Петров")):
        return
    pid = anna.program_pid()
    program = Program(pid)
    service = item_of(bus, watcher, pid)
    if not service:
        return
    with Frozen(run):
        anna.type(SECOND + ENTER)
        if not anna.wait_for(SENDING, "her second text being sent into the frozen server", seconds=10):
            return
        # Her page hangs: its web process stopped.
        pages = anna.web_processes()
        for page in pages:
            os.kill(page, signal.SIGSTOP)
        try:
            if not tray_quit(bus, service):
                return
            question = asked(pid, program, "the quit with a hung page")
            if not question:
                return
            button = korvenna_a11y.find(pid, Atspi.Role.PUSH_BUTTON, ANSWERS[1])
            if not check(button is not None, "anna: no \"Выйти всё равно\" to click"):
                return
            x, y, width, height = korvenna_a11y.centre(button)
            check(width > 0 and height > 0, f"anna: the button's place: {x},{y} {width}x{height}")
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
            check(pump_until(lambda: program.poll() is not None, "Anna's program ending after \"Выйти всё равно\""),
                  "anna: the program still runs after \"Выйти всё равно\"")
        finally:
            for page in pages:
                try:
                    os.kill(page, signal.SIGCONT)
                except ProcessLookupError:
                    pass


if __name__ == "__main__":
    sys.exit(scenario_main("quit", with_tray(quits)))
