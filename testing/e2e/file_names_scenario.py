#!/usr/bin/env python3
"""File names in any script: Anna sends Boris three documents. "Отчёт за квартал.pdf" shows under
that name in both windows and is saved under it in his download folder. A name of 200 Cyrillic
letters and ".txt" shows whole and is saved shortened to the file system's 255 bytes at a letter's
boundary, its extension kept; a name with a line break goes up with a blank in its place. Each saved
file holds the bytes Anna's had.
"""
import os
import sys

from korvenna_gui import FILE_INPUT, click, doc_bytes, saved_files, send_files, wait_for_file
from two_users import check, js, scenario_main

SIZE = 3_000
LETTERS = "абвгдеёжзийклмнопрстуфхцчшщъыьэюя"
LONG_STEM = (LETTERS * 7)[:200]
# [name chosen, name both windows show, name saved]
CASES = [
    ("Отчёт за квартал.pdf", "Отчёт за квартал.pdf", "Отчёт за квартал.pdf"),
    # Two bytes a letter: 125 of them and ".txt" are 254 bytes.
    (LONG_STEM + ".txt", LONG_STEM + ".txt", LONG_STEM[:125] + ".txt"),
    ("первая строка\nвторая.txt", "первая строка вторая.txt", "первая строка вторая.txt"),
]


def name_in(user, mid):
    return user.sync(f"return document.querySelector('.bub[data-mid=\"{mid}\"] .att-doc__name')?.textContent ?? null")


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    for chosen, shown, saved in CASES:
        label = f"the document {shown[:24]!r}"
        got = send_files(anna.s, FILE_INPUT, [{"name": chosen, "type": "text/plain", "pattern": "doc", "size": SIZE}],
                         f"anna: {label}")
        if not got:
            return
        mid, chip = got
        check(chip == shown, f"anna: {label}: the composer's chip shows {chip!r}")
        check(name_in(anna, mid) == shown, f"anna: {label}: her bubble shows {name_in(anna, mid)!r}")
        if not boris.wait_for(f"return document.querySelector('.bub[data-mid=\"{mid}\"] .att-doc__name')"
                              f"?.textContent === {js(shown)};", f"{label} under its name"):
            continue
        click(boris.s, f'.bub[data-mid="{mid}"] .att-doc__get')
        if check(wait_for_file(boris.downloads, saved), f"boris: {label} saved as {saved!r}: {saved_files(boris.downloads)}"):
            check(len(saved.encode()) <= 255, f"boris: {label}: the saved name fits the file system")
            with open(os.path.join(boris.downloads, saved), "rb") as f:
                check(f.read() == doc_bytes(SIZE), f"boris: {label} holds the bytes Anna's file had")
    anna.screenshot("sent")
    boris.screenshot("received")
    check(len(saved_files(boris.downloads)) == len(CASES), f"boris: one file each: {saved_files(boris.downloads)}")


if __name__ == "__main__":
    sys.exit(scenario_main("file_names", body))
