#!/usr/bin/env python3
"""Attachments in the test build against the test peer, with Boris beside it as a second client.

    media_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

The download folder is a fresh temporary folder named in the user-dirs file (the one GLib reads),
not made yet. Anna opens her chat with Boris and sends, each through its own file input, a
picture, an album of three pictures, a document and an audio file (and chooses twelve pictures,
which make an album of ten, and takes them off again). Boris, loading the chat, has
them with their references ("media/<chat>/<upload>/full" and "/mini" for pictures) and names: a
PNG is uploaded as ".jpg", since WebKitGTK's canvas writes no WebP. In Anna's window the tiles
load through the media scheme, and the audio, fetched when it is first played, plays from an object
URL. "Скачать" saves the document into the download folder under its name with its bytes, and a
second download of it is saved beside it with a number; no partial file stays. The largest
document one server answer carries (about 8 MiB of one-digit bytes) downloads while the page keeps
answering; one byte more is refused in the composer before anything goes up. A download that cannot be saved
writes one line on standard error and leaves no file. Pictures of the album's mosaic and
of the lightbox go to the artifact folder.
"""
import base64
import io
import json
import math
import os
import shutil
import struct
import sys
import tempfile
import time
import wave

from chat_view_check import open_chat_with_boris
from korvenna_gui import (AUDIO_INPUT, BUBBLE_COUNT, CHOOSE, COMPOSER_ERROR, FILE_INPUT, PHOTO_INPUT, READY_TO_SEND,
                          LineClient,
                          Session, bubble, check, click, doc_bytes, peer_check_main, play_to_playing,
                          point_downloads_at, poll, save_screenshot, saved_files, send_files, tiles_loaded,
                          wait_for_file)

DOC_NAME = "report-2026.pdf"
DOC_SIZE = 150_000
# The server writes a download's bytes as JSON numbers into one frame of at most 16 MiB, 1 KiB of
# it kept for the rest of the answer: "[" + 8,388,095 one-digit numbers and their commas + "]" is
# the most one answer carries.
BIG_NAME = "big-archive.bin"
BIG_SIZE = 8_388_095
BIG_REFUSAL = ("Файл слишком большой (8.0 МБ): получатель не сможет его скачать. "
               "Такой файл можно отправить размером не больше 7.9 МБ.")
PICTURES = [{"name": "photo.png", "width": 640, "height": 480}]
ALBUM = [{"name": "a1.png", "width": 800, "height": 600}, {"name": "a2.png", "width": 600, "height": 800},
         {"name": "a3.png", "width": 640, "height": 640}]


def big_bytes(size):
    return bytes((i * 7 + (i >> 12)) % 10 for i in range(size))


def tone_wav():
    """One second of a 440 Hz tone, 8 kHz mono 16-bit PCM."""
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / 8000)))
                               for i in range(8000)))
    return out.getvalue()


def media(driver, binary, client_binary, port, key, artifacts):
    scratch = tempfile.mkdtemp(prefix="korvenna-downloads-")
    folder = os.path.join(scratch, "Загрузки")
    point_downloads_at(folder)
    s = Session(driver, binary)
    boris = None
    try:
        if not open_chat_with_boris(s):
            return
        chat = s.run("const chats = await api.invoke('list_chats', {});"
                     "return chats.find(c => c.title === 'Борис Петров').container_tenant_id;").get("ok")

        sent = {}
        for label, selector, specs in [
                ("the picture", PHOTO_INPUT, PICTURES),
                ("the album", PHOTO_INPUT, ALBUM),
                ("the document", FILE_INPUT, [{"name": DOC_NAME, "type": "application/pdf", "pattern": "doc",
                                               "size": DOC_SIZE}]),
                ("the audio", AUDIO_INPUT, [{"name": "tone.wav", "type": "audio/wav",
                                             "base64": base64.b64encode(tone_wav()).decode()}])]:
            got = send_files(s, selector, specs, label)
            if not got:
                return
            sent[label] = got
        check(sent["the album"][1] == "3 фото", f"the album's chip: {sent['the album'][1]!r}")

        # Twelve pictures chosen make an album of ten; taken off again, nothing is sent.
        before = s.sync(BUBBLE_COUNT)
        twelve = [{"name": f"p{i}.png", "width": 64, "height": 48} for i in range(12)]
        check(s.run(CHOOSE, PHOTO_INPUT, twelve).get("ok") == 12, "the input took twelve pictures")
        if check(s.holds(READY_TO_SEND, seconds=120), "the ten pictures uploaded"):
            chip = s.sync("return [document.querySelector('.composer__chipname').textContent,"
                          " document.querySelectorAll('.composer__thumb').length];")
            check(chip == ["10 фото", 10], f"twelve chosen give an album of ten: {chip}")
            click(s, '.composer__chip .composer__tool[aria-label="Убрать вложение"]')
            s.wait_for("return !document.querySelector('.composer__chip');", "the album's chip gone")
        check(s.sync(BUBBLE_COUNT) == before, "the album taken off sends nothing")
        check(sent["the document"][1] == DOC_NAME, f"the document's chip: {sent['the document'][1]!r}")

        # Boris has the four messages with their references and names.
        boris = LineClient(client_binary, port, key, "boris", "boris-pass")
        chats = boris.call("ListChats")["Chats"]["chats"]
        direct = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        if not check(direct == chat, f"Boris's chat with Anna is hers with him: {direct} {chat}"):
            return
        opened = boris.call({"OpenChat": {"container_tenant_id": direct, "limit": 100}})
        by_id = {m["message_id"]: m for m in opened.get("ChatOpened", {}).get("messages", [])}
        atts = {label: by_id.get(mid, {}).get("attachments") for label, (mid, _) in sent.items()}

        def refs_of(a, picture):
            full = a.get("full_ref") or ""
            parts = full.split("/")
            ok = len(parts) == 4 and parts[0] == "media" and parts[1] == str(chat) and parts[3] == "full" \
                and parts[2].isdigit()
            mini = f"media/{chat}/{parts[2]}/mini" if ok and picture else None
            return ok and a.get("mini_ref") == mini, parts[2] if ok else None

        pictures = (atts["the picture"] or []) + (atts["the album"] or [])
        check([len(atts["the picture"] or []), len(atts["the album"] or [])] == [1, 3],
              f"Boris's picture and album: {atts['the picture']} {atts['the album']}")
        uploads = []
        for a, spec in zip(pictures, PICTURES + ALBUM):
            good, upload = refs_of(a, True)
            uploads.append(upload)
            check(good, f"a picture's references: {a}")
            check(a.get("media_kind") == "image" and (a.get("blurhash") or "").startswith("v1:"),
                  f"a picture's kind and tiny preview: {a}")
            # WebKitGTK's canvas writes no WebP: the JPEG fallback names it ".jpg".
            check(a.get("filename") == spec["name"].replace(".png", ".jpg"), f"a picture's upload name: {a}")
            check((a.get("width"), a.get("height")) == (spec["width"], spec["height"]), f"a picture's size: {a}")
        check(len(set(uploads)) == 4, f"each picture is its own upload: {uploads}")
        doc = (atts["the document"] or [{}])[0]
        check(refs_of(doc, False)[0] and doc.get("media_kind") == "document" and doc.get("filename") == DOC_NAME
              and doc.get("size_bytes") == DOC_SIZE, f"Boris's document: {doc}")
        audio = (atts["the audio"] or [{}])[0]
        check(refs_of(audio, False)[0] and audio.get("media_kind") == "audio" and audio.get("filename") == "tone.wav",
              f"Boris's audio: {audio}")

        # Anna's window: the single picture stacked, the album as a mosaic, every tile through the
        # media scheme.
        picture_mid, album_mid = sent["the picture"][0], sent["the album"][0]
        check(poll(lambda: tiles_loaded(s, picture_mid, 1), seconds=60, interval=0.2),
              "the picture's tile loaded through the media scheme")
        check(poll(lambda: tiles_loaded(s, album_mid, 3), seconds=60, interval=0.2),
              "the album's tiles loaded through the media scheme")
        check(bubble(s, album_mid, "return !!b.querySelector('.bub__atts--mosaic');")
              and not bubble(s, picture_mid, "return !!b.querySelector('.bub__atts--mosaic');"),
              "the album is a mosaic, the single picture is not")
        bubble(s, album_mid, "b.scrollIntoView({block: 'center'}); return null;")
        save_screenshot(driver, s, artifacts, "korvenna-media-mosaic.png")

        # The lightbox of the album's first picture loads its full image.
        first_full = pictures[1].get("full_ref") if len(pictures) > 1 else None
        click(s, f'.bub[data-mid="{album_mid}"] .att-img')
        if s.wait_for("const i = document.querySelector('.lightbox__pic');"
                      " return !!i && i.complete && i.naturalWidth > 0;", "the lightbox's picture"):
            src = s.sync("return document.querySelector('.lightbox__pic').src;")
            check(src.endswith("r=" + (first_full or "").replace("/", "%2F")), f"the lightbox shows the full image: {src}")
            save_screenshot(driver, s, artifacts, "korvenna-media-lightbox.png")
            s.d.call("POST", f"{s.s}/actions", {"actions": [{"type": "key", "id": "kbd", "actions": [
                {"type": "keyDown", "value": "\ue00c"}, {"type": "keyUp", "value": "\ue00c"}]}]})
            s.wait_for("return !document.querySelector('.lightbox');", "the lightbox closed by Escape")

        # The audio, fetched from the media scheme on its first play, plays from an object URL.
        audio_mid = sent["the audio"][0]
        player = f"document.querySelector('.bub[data-mid=\"{audio_mid}\"] .att-audio__player')"
        check(s.sync(f"return !{player}.getAttribute('src');"), "the audio has no address before it is played")
        played = play_to_playing(s, player)
        print(f"media_check: the audio element reached 'playing': {played}", file=sys.stderr)
        check(played.get("ok") is True, f"the audio plays: {played}")
        if s.wait_for(f"const p = {player}; return !!p && p.src.startsWith('blob:') && p.readyState >= 1;",
                      "the audio's metadata from its object URL"):
            duration = s.sync(f"return {player}.duration;")
            check(abs(duration - 1.0) < 0.05, f"the audio's duration: {duration}")

        # "Скачать": the document under its name, then a second time beside it with a number.
        check(not os.path.exists(folder), "the download folder is not there before the first download")
        doc_mid = sent["the document"][0]
        get = f'.bub[data-mid="{doc_mid}"] .att-doc__get'
        expected = doc_bytes(DOC_SIZE)
        for name in (DOC_NAME, "report-2026 (1).pdf"):
            s.wait_for(f"return !document.querySelector('{get}').disabled;", "the download button free")
            click(s, get)
            if check(wait_for_file(folder, name), f"{name} saved: {saved_files(folder)}"):
                with open(os.path.join(folder, name), "rb") as f:
                    check(f.read() == expected, f"{name} holds the document's bytes")
        check(oct(os.stat(folder).st_mode & 0o777) == "0o700", "the download folder was made private")

        # The largest document one answer carries: the page keeps answering while it comes.
        big = send_files(s, FILE_INPUT, [{"name": BIG_NAME, "type": "application/octet-stream", "pattern": "big",
                                          "size": BIG_SIZE}], "the large document")
        if big:
            s.sync("window.__beat = {last: performance.now(), worst: 0};"
                   " window.__beatTimer = setInterval(() => { const t = performance.now();"
                   " __beat.worst = Math.max(__beat.worst, t - __beat.last); __beat.last = t; }, 20); return null;")
            started = time.monotonic()
            click(s, f'.bub[data-mid="{big[0]}"] .att-doc__get')
            answered = 0

            def arrived():
                nonlocal answered
                answered += s.sync("return 1;") or 0
                return os.path.isfile(os.path.join(folder, BIG_NAME))

            came = poll(arrived, seconds=120, interval=0.1)
            took = time.monotonic() - started
            worst = s.sync("clearInterval(window.__beatTimer); return __beat.worst;")
            print(f"media_check: {BIG_SIZE} bytes saved {took:.2f} s after the click; the page answered"
                  f" {answered} script calls meanwhile; longest gap between its 20-ms timer ticks: {worst:.0f} ms",
                  file=sys.stderr)
            if check(came, f"{BIG_NAME} saved: {saved_files(folder)}"):
                with open(os.path.join(folder, BIG_NAME), "rb") as f:
                    check(f.read() == big_bytes(BIG_SIZE), f"{BIG_NAME} holds the document's bytes")
            check(s.sync("return document.querySelectorAll('.bub').length;") > 0, "the page answers after it")

        # One byte more could never come back: refused in the composer, nothing goes up.
        before = s.sync(BUBBLE_COUNT)
        s.run(CHOOSE, FILE_INPUT, [{"name": "too-large.bin", "type": "application/octet-stream", "pattern": "big",
                                    "size": BIG_SIZE + 1}])
        if s.wait_for("return !!document.querySelector('.composer__error');", "the refusal of one byte more"):
            check(s.sync(COMPOSER_ERROR) == BIG_REFUSAL, f"the refusal: {s.sync(COMPOSER_ERROR)!r}")
        check(s.sync("return !document.querySelector('.composer__chip');"), "nothing pending after the refusal")
        check(s.sync(BUBBLE_COUNT) == before, "nothing sent after the refusal")

        # A download that cannot be saved (the folder's place taken by a plain file) writes its one
        # line on standard error and leaves nothing anywhere.
        kept = folder + ".kept"
        os.rename(folder, kept)
        with open(folder, "w", encoding="utf-8"):
            pass
        click(s, get)
        failed_line = f"[shell] download of {DOC_NAME} failed: "
        check(poll(lambda: failed_line in program_errors(), seconds=60, interval=0.2),
              "the failed download's line on standard error")
        s.wait_for(f"return !document.querySelector('{get}').disabled;", "the download button free after the failure")
        lines = [line for line in program_errors().splitlines() if line.startswith("[shell] download of")]
        check(len(lines) == 1, f"one line for the one failed download: {lines}")
        check(os.path.getsize(folder) == 0 and sorted(os.listdir(scratch)) == sorted([os.path.basename(folder),
                                                                                     os.path.basename(kept)]),
              f"nothing saved beside the download folder: {sorted(os.listdir(scratch))}")
        os.remove(folder)
        os.rename(kept, folder)

        left = [n for n in saved_files(folder) if n.startswith(".")]
        check(not left, f"no partial file stays: {left}")
        check(sorted(n for n in saved_files(folder) if not n.startswith(".")) ==
              sorted([DOC_NAME, "report-2026 (1).pdf"] + ([BIG_NAME] if big else [])),
              f"the download folder: {saved_files(folder)}")
    finally:
        if boris:
            boris.close()
        s.end()
        shutil.rmtree(scratch, ignore_errors=True)


# The program's standard error, kept to be read by the check and shown at its end.
PROGRAM_ERRORS = tempfile.TemporaryFile()


def program_errors():
    PROGRAM_ERRORS.seek(0)
    return PROGRAM_ERRORS.read().decode("utf-8", "replace")


def main():
    try:
        return peer_check_main("media_check", media, stderr=PROGRAM_ERRORS)
    finally:
        sys.stderr.write(program_errors())


if __name__ == "__main__":
    sys.exit(main())
