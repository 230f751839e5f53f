#!/usr/bin/env python3
"""File names in any script: Anna sends Boris documents. "Отчёт за квартал.pdf" shows under that
name in both windows and is saved under it in his download folder. A name of 200 Cyrillic letters
and ".txt" shows whole and is saved shortened to the file system's 255 bytes at a letter's
boundary, its extension kept; a name with a line break goes up with a blank in its place.

No name passes for another: "счёт\u202Efdp.exe" (a right-to-left override, which would show it as
"счётexe.pdf") shows and is saved as "счётfdp.exe" in both windows, and a name of blanks alone
shows "Файл" and is saved as "файл". The same holds for such a name that reaches the server from
another client (Anna's second device, the peer tests' line client): both windows show it, and
Boris saves it, without the override. Each saved file holds the bytes Anna's had.

    file_names_scenario.py <korvenna_test_shell> <korvenna_peer> <artifact folder> <peer_line_client>
"""
import os
import sys

from korvenna_gui import FILE_INPUT, LineClient, click, doc_bytes, saved_files, send_files, wait_for_file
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
    ("счёт\u202efdp.exe", "счётfdp.exe", "счётfdp.exe"),
    ("   ", "Файл", "файл"),
]
# Sent by Anna's second device with the override in the name the server keeps.
FROM_ELSEWHERE = ("акт\u2067\u202efdp.exe\u2069", "актfdp.exe", "актfdp.exe")


def name_in(user, mid):
    return user.sync(f"return document.querySelector('.bub[data-mid=\"{mid}\"] .att-doc__name')?.textContent ?? null")


def shown_and_saved(anna, boris, mid, label, shown, saved):
    """The document `mid` shows as `shown` in both windows, and Boris's "Скачать" saves it as `saved`
    with the bytes it was sent with."""
    for user in (anna, boris):
        if not user.wait_for(f"return document.querySelector('.bub[data-mid=\"{mid}\"] .att-doc__name')"
                             f"?.textContent === {js(shown)};", f"{label} under its name"):
            check(False, f"{user.name}: {label}: the bubble shows {name_in(user, mid)!r}")
            return
    click(boris.s, f'.bub[data-mid="{mid}"] .att-doc__get')
    if check(wait_for_file(boris.downloads, saved), f"boris: {label} saved as {saved!r}: {saved_files(boris.downloads)}"):
        check(len(saved.encode()) <= 255, f"boris: {label}: the saved name fits the file system")
        with open(os.path.join(boris.downloads, saved), "rb") as f:
            check(f.read() == doc_bytes(SIZE), f"boris: {label} holds the bytes Anna's file had")


def send_from_elsewhere(run, name):
    """Anna's second device uploads a document under `name` as it is and sends it to Boris; answers
    the message's id, or None."""
    device = LineClient(sys.argv[4], run.port, run.key, "anna", "anna-pass")
    try:
        chats = device.call("ListChats")["Chats"]["chats"]
        chat = next((c["container_tenant_id"] for c in chats if c["title"] == "Борис Петров"), None)
        if not check(chat, f"anna's second device: her chat with Boris: {chats}"):
            return None
        up = device.call({"UploadMedia": {"container_tenant_id": chat, "media_kind": "document", "filename": name,
                                          "bytes": list(doc_bytes(SIZE))}}).get("MediaUploaded")
        if not check(up and up["attachment"]["filename"] == name, f"the peer keeps the name as sent: {up}"):
            return None
        sent = device.call({"SendMediaMessage": {"container_tenant_id": chat, "upload_id": up["upload_id"],
                                                 "caption": "", "reply_to": None, "blurhash": None}})
        accepted = sent.get("MessageAccepted")
        return accepted["message_id"] if check(accepted, f"the peer took the document: {sent}") else None
    finally:
        device.close()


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
        shown_and_saved(anna, boris, mid, label, shown, saved)
    name, shown, saved = FROM_ELSEWHERE
    mid = send_from_elsewhere(run, name)
    if mid is not None:
        shown_and_saved(anna, boris, mid, f"the document {name!r} from Anna's second device", shown, saved)
    anna.screenshot("sent")
    boris.screenshot("received")
    check(len(saved_files(boris.downloads)) == len(CASES) + 1, f"boris: one file each: {saved_files(boris.downloads)}")


if __name__ == "__main__":
    sys.exit(scenario_main("file_names", body))
