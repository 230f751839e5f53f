#!/usr/bin/env python3
"""Media from one window to the other, each window's web process inside bubblewrap: Anna sends from
hers a picture, an album of three pictures, a document, the largest document one server answer
carries, and a voice message and a round video of about three seconds recorded with WebKit's mock
devices; a document one byte larger than that is refused in her composer before anything goes up.
Boris's window shows the picture and the album (a mosaic) with their tiles loaded through the media
scheme, saves both documents with "Скачать" into his download folder with the bytes Anna's files
had, and plays the voice message (its audio element reaches "playing"); his players show each
recording's true length within 0.2 s.
"""
import base64
import os
import sys

from korvenna_gui import (CHOOSE, COMPOSER_ERROR, FILE_INPUT, LAST_MID, PHOTO_INPUT, RECORDING_WATCH, bubble, click,
                          doc_bytes, mp4_media_length, play_to_playing, player_ready, record, saved_files,
                          send_and_find, send_files, stop_and_upload, tiles_loaded, wait_for_file)
from two_users import check, poll, scenario_main

PICTURE = [{"name": "vid.png", "width": 480, "height": 360}]
ALBUM = [{"name": f"album{i}.png", "width": w, "height": h}
         for i, (w, h) in enumerate([(400, 300), (300, 400), (320, 320)], 1)]
DOC_NAME = "otchet-2026.pdf"
DOC_SIZE = 70_000
# One-digit bytes (the "big" pattern): "[" + 8,388,095 * "d," less one comma + "]" is 16 MiB less
# 1 KiB of characters, the most one answer carries; one byte more cannot come back.
BIG_NAME = "largest.bin"
BIG_SIZE = 8_388_095
BIG_REFUSAL = ("Файл слишком большой (8.0 МБ): получатель не сможет его скачать. "
               "Такой файл можно отправить размером не больше 7.9 МБ.")


def big_bytes(size):
    return bytes((i * 7 + (i >> 12)) % 10 for i in range(size))


# The bytes the last player found by arguments[0] plays, as base64.
PLAYED_BYTES = """const all = document.querySelectorAll(args[0]);
const bytes = new Uint8Array(await (await fetch(all[all.length - 1].src)).arrayBuffer());
let text = '';
for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
return btoa(text);"""


def shows_true_length(user, css, what, state=None):
    """The last player `css` finds (or what `state` read of it once it had loaded) shows the length
    of the samples its bytes hold, within 0.2 s."""
    state = state or player_ready(user.s, css, what)
    if not state:
        return
    data = base64.b64decode(user.s.run(PLAYED_BYTES, css).get("ok") or "")
    length = mp4_media_length(data)
    print(f"media: {what}: the player shows {state.get('duration')} s, its bytes hold {length} s", file=sys.stderr)
    check(length is not None and abs(state.get("duration", 0) - length) <= 0.2,
          f"{what}: the player shows {state.get('duration')} s of a recording of {length} s")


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
    # The largest document one answer carries goes up; one byte more is refused before the upload.
    got = send_files(anna.s, FILE_INPUT, [{"name": BIG_NAME, "type": "application/octet-stream", "pattern": "big",
                                           "size": BIG_SIZE}], "anna: the largest document")
    if not got:
        return
    sent["the largest document"] = got[0]
    anna.s.run(CHOOSE, FILE_INPUT, [{"name": "too-large.bin", "type": "application/octet-stream", "pattern": "big",
                                      "size": BIG_SIZE + 1}])
    if anna.wait_for("return !!document.querySelector('.composer__error');", "the refusal of one byte more"):
        check(anna.sync(COMPOSER_ERROR) == BIG_REFUSAL, f"anna: the refusal: {anna.sync(COMPOSER_ERROR)!r}")
    check(anna.sync("return window.__rec.uploads.length;") == 1, "anna: one byte more was not uploaded")
    check(anna.sync("return !document.querySelector('.composer__chip');"), "anna: nothing pending after the refusal")

    if not record(anna.s, "Голосовое", "Запись голоса", seconds=3):
        return
    voice = stop_and_upload(anna.s, "Голосовое", 2)
    if not (voice and send_and_find(anna.s, ".att-voice__player")):
        return
    sent["the voice message"] = anna.sync(LAST_MID)
    if not record(anna.s, "Кружок", "Запись видео", seconds=3):
        return
    video = stop_and_upload(anna.s, "Видео-кружок", 3)
    if not (video and send_and_find(anna.s, ".att-round")):
        return
    sent["the round video"] = anna.sync(LAST_MID)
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
    big = f'.bub[data-mid="{sent["the largest document"]}"]'
    if boris.wait_for(f"return document.querySelector('{big} .att-doc__name')?.textContent === '{BIG_NAME}';",
                      "the largest document's row"):
        click(boris.s, f"{big} .att-doc__get")
        if check(wait_for_file(boris.downloads, BIG_NAME, seconds=120),
                 f"boris: {BIG_NAME} saved: {saved_files(boris.downloads)}"):
            with open(os.path.join(boris.downloads, BIG_NAME), "rb") as f:
                check(f.read() == big_bytes(BIG_SIZE), f"boris: {BIG_NAME} holds the bytes Anna's file had")

    # The voice message plays in his window.
    css = f'.bub[data-mid="{sent["the voice message"]}"] .att-voice__player'
    state = player_ready(boris.s, css, "boris: the voice message")
    if state and check(state.get("duration", 0) > 0, f"boris: the voice message has a duration: {state}"):
        played = play_to_playing(boris.s, f"document.querySelector('{css}')")
        check(played.get("ok") is True, f"boris: the voice message plays: {played}")
        boris.sync(f"document.querySelector('{css}').scrollIntoView({{block: 'center'}}); return null;")
        boris.screenshot("voice-playing")
    # The length it showed once loaded, before it was played.
    shows_true_length(boris, css, "boris: the voice message", state)
    round_css = f'.bub[data-mid="{sent["the round video"]}"] .att-round'
    if boris.wait_for(f"return !!document.querySelector('{round_css}');", "boris: the round video"):
        shows_true_length(boris, round_css, "boris: the round video")


if __name__ == "__main__":
    sys.exit(scenario_main("media", body))
