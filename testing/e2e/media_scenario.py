#!/usr/bin/env python3
"""Media from one window to the other, each window's web process inside bubblewrap: Anna sends
from hers a picture, an album of three pictures, a document and a voice message recorded with
WebKit's mock microphone. Boris's window shows the
picture and the album (a mosaic) with their tiles loaded through the media scheme, saves the
document with "Скачать" into his download folder with the bytes Anna's file had, and plays the
voice message: its audio element reaches "playing".
"""
import os
import sys

from korvenna_gui import (FILE_INPUT, LAST_MID, PHOTO_INPUT, RECORDING_WATCH, bubble, click, doc_bytes,
                          play_to_playing, player_ready, record, saved_files, send_and_find, send_files,
                          stop_and_upload, tiles_loaded, wait_for_file)
from two_users import check, poll, scenario_main

PICTURE = [{"name": "vid.png", "width": 480, "height": 360}]
ALBUM = [{"name": f"album{i}.png", "width": w, "height": h}
         for i, (w, h) in enumerate([(400, 300), (300, 400), (320, 320)], 1)]
DOC_NAME = "otchet-2026.pdf"
DOC_SIZE = 70_000


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    for user in users:
        pids = user.web_processes()
        check(len(pids) == 1 and user.sandboxed(pids[0]), f"{user.name}: the web process runs inside bubblewrap: {pids}")

    sent = {}
    for label, selector, specs in [
            ("the picture", PHOTO_INPUT, PICTURE),
            ("the album", PHOTO_INPUT, ALBUM),
            ("the document", FILE_INPUT, [{"name": DOC_NAME, "type": "application/pdf", "pattern": "doc",
                                           "size": DOC_SIZE}])]:
        got = send_files(anna.s, selector, specs, f"anna: {label}")
        if not got:
            return
        sent[label] = got[0]
    anna.sync(RECORDING_WATCH)
    if not record(anna.s, "Голосовое", "Запись голоса"):
        return
    voice = stop_and_upload(anna.s, "Голосовое", 1)
    if not (voice and send_and_find(anna.s, ".att-voice__player")):
        return
    sent["the voice message"] = anna.sync(LAST_MID)
    anna.screenshot("sent")

    # Boris's window: the pictures through the media scheme, the album as a mosaic.
    for label, count in (("the picture", 1), ("the album", 3)):
        boris.wait_for(f"return !!document.querySelector('.bub[data-mid=\"{sent[label]}\"]')", f"{label}'s bubble")
        check(poll(lambda: tiles_loaded(boris.s, sent[label], count), seconds=60, interval=0.2),
              f"boris: {label}'s tiles loaded through the media scheme")
    check(bubble(boris.s, sent["the album"], "return !!b.querySelector('.bub__atts--mosaic');"),
          "boris: the album is a mosaic")
    bubble(boris.s, sent["the album"], "b.scrollIntoView({block: 'center'}); return null;")
    boris.screenshot("album")

    # "Скачать": the document in his download folder, byte for byte.
    doc = f'.bub[data-mid="{sent["the document"]}"]'
    if boris.wait_for(f"return document.querySelector('{doc} .att-doc__name')?.textContent === '{DOC_NAME}';",
                      "the document's row"):
        click(boris.s, f"{doc} .att-doc__get")
        if check(wait_for_file(boris.downloads, DOC_NAME), f"boris: {DOC_NAME} saved: {saved_files(boris.downloads)}"):
            with open(os.path.join(boris.downloads, DOC_NAME), "rb") as f:
                check(f.read() == doc_bytes(DOC_SIZE), f"boris: {DOC_NAME} holds the bytes Anna's file had")
        boris.screenshot("document-saved")

    # The voice message plays in his window.
    css = f'.bub[data-mid="{sent["the voice message"]}"] .att-voice__player'
    state = player_ready(boris.s, css, "boris: the voice message")
    if state and check(state.get("duration", 0) > 0, f"boris: the voice message has a duration: {state}"):
        played = play_to_playing(boris.s, f"document.querySelector('{css}')")
        check(played.get("ok") is True, f"boris: the voice message plays: {played}")
        boris.sync(f"document.querySelector('{css}').scrollIntoView({{block: 'center'}}); return null;")
        boris.screenshot("voice-playing")


if __name__ == "__main__":
    sys.exit(scenario_main("media", body))
