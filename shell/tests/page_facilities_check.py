#!/usr/bin/env python3
"""What the page takes from the web view, in the test build against the test peer, where a user's
path depends on it and no other check looks.

    page_facilities_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Before the program starts, the peer's chat of Anna with Boris is moved in time (the peer keeps its
state, and the check rewrites the messages' times between two runs of it): one message on 5 March
2024 at 09:05, one ten days ago at 21:40, one a minute ago. Then the program runs twice over one
home.

The first run, on a desktop with GTK's defaults: the light theme, since the colour-scheme query
says light, and motion at its own length; the chat's day separators and times in "ru-RU" ("5 марта
2024 г.", "09:05"), checked against the calendar's own month names; the composer's caret and
selection (an emoji picked with the caret inside the text goes in at the caret, one picked over a
selection replaces it); a picture of twelve coloured blocks sent: the page reads its pixels back
into the tiny preview (Boris gets it from the server, block by block), and the tile's placeholder
is drawn from it again, pixel for pixel; the left column widened with the keyboard, kept in local
storage.

The second run, after the desktop asked for a dark theme and no animations (GTK's settings file):
the dark theme and the reduced motion, and the column as wide as the first run left it.
"""
import base64
import datetime
import json
import os
import struct
import sys
import tempfile
import zlib

from korvenna_gui import (DIRECT_CHAT, OPEN_ROW, PHOTO_INPUT, LineClient, PeerProcess, Session, check, click, drive,
                          element, log_in, png_samples, report, save_screenshot, send_files)

MONTHS = ["января", "февраля", "марта", "апреля", "мая", "июня", "июля", "августа", "сентября", "октября",
          "ноября", "декабря"]
# The picture's twelve blocks, 100 x 100 each, four across and three down: what the tiny preview
# (4 x 3) holds, one block a pixel.
BLOCKS = [(200, 30, 30), (30, 160, 40), (40, 60, 210), (230, 200, 20),
          (20, 190, 200), (190, 40, 180), (250, 250, 250), (10, 10, 10),
          (240, 130, 20), (120, 70, 30), (130, 130, 130), (70, 200, 130)]
PICTURE = "blocks.png"

FEED = """return [...document.querySelector('.chatview__feed').children].map(el =>
  el.classList.contains('chatview__day') ? {day: el.textContent}
  : el.classList.contains('bub') ? {text: el.querySelector('.bub__text')?.textContent ?? null,
                                    time: el.querySelector('.bub__time')?.textContent ?? null}
  : {other: el.className});"""
THEME = """return {theme: document.documentElement.dataset.theme,
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  reduce: matchMedia('(prefers-reduced-motion: reduce)').matches,
  rail: getComputedStyle(document.querySelector('.rail__btn')).transitionDuration};"""
FIELD = """const f = document.querySelector('.composer__field');
return {value: f.value, start: f.selectionStart, end: f.selectionEnd, focused: document.activeElement === f};"""
LEFT_SEPARATOR = ".resize--left"
SEPARATOR_VALUE = f"return document.querySelector('{LEFT_SEPARATOR}')?.getAttribute('aria-valuenow') ?? null;"
LAYOUT = "localStorage.getItem('korvenna.layout.v1')"
# Every tiny-preview placeholder the page puts into the feed, as its background image, from the
# moment this runs: a placeholder is gone as soon as its picture has loaded.
WATCH_PLACEHOLDERS = """window.__placeholders = [];
new MutationObserver((records) => {
  for (const r of records) for (const n of r.addedNodes) {
    if (n.nodeType !== 1) continue;
    for (const el of [n, ...n.querySelectorAll('.att-img__blur')]) {
      if (el.classList?.contains('att-img__blur')) window.__placeholders.push(el.style.backgroundImage);
    }
  }
}).observe(document.body, {childList: true, subtree: true});
return null;"""

LEFT, END, SHIFT, NONE = "\ue012", "\ue010", "\ue008", "\ue000"


def blocks_png():
    """The picture: 400 x 300, the blocks in rows of four, as an 8-bit RGB PNG."""
    rows = bytearray()
    for y in range(300):
        rows.append(0)
        for x in range(400):
            rows.extend(BLOCKS[(y // 100) * 4 + x // 100])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 400, 300, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def day_label(moment, today):
    """The feed's separator for a message at `moment`, as the calendar names the day."""
    day = moment.date()
    if day == today:
        return "Сегодня"
    if day == today - datetime.timedelta(days=1):
        return "Вчера"
    label = f"{day.day} {MONTHS[day.month - 1]}"
    return label if day.year == today.year else f"{label} {day.year} г."


def chat_moments():
    now = datetime.datetime.now().replace(microsecond=0)
    ten_days_ago = (now - datetime.timedelta(days=10)).replace(hour=21, minute=40, second=0)
    return [datetime.datetime(2024, 3, 5, 9, 5), ten_days_ago, now - datetime.timedelta(minutes=1)]


def move_the_chat(state, moments):
    """The peer's saved state with the chat of Anna and Boris at `moments`; True once written."""
    path = os.path.join(state, "messenger.json")
    with open(path, encoding="utf-8") as f:
        saved = json.load(f)
    chat = next((c for c in saved["chats"] if [m["text"] for m in c["messages"]] == DIRECT_CHAT), None)
    if not check(chat is not None, "the peer's saved state holds the chat of Anna and Boris"):
        return False
    for message, moment in zip(chat["messages"], moments):
        message["timestamp_ms"] = int(moment.timestamp() * 1000)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(saved, f, ensure_ascii=False)
    return True


def close(a, b, slack=12):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def tiny_preview_pixels(text):
    """The tiny preview's text ("v1:4x3:<base64 RGB>") as a list of RGB triples, or None."""
    head, _, payload = (text or "").rpartition(":")
    if head != "v1:4x3":
        return None
    rgb = base64.b64decode(payload)
    return [tuple(rgb[i:i + 3]) for i in range(0, len(rgb), 3)] if len(rgb) == 36 else None


def placeholder_pixels(url):
    """The pixels of a placeholder's background image (url("data:image/png;base64,...")), or None."""
    prefix = 'url("data:image/png;base64,'
    if not url.startswith(prefix):
        return None
    width, height, step, samples = png_samples(base64.b64decode(url[len(prefix):].rstrip('")')))
    return (width, height, [tuple(samples[i:i + 3]) for i in range(0, len(samples), step)])


def caret_and_selection(s):
    """An emoji picked with the caret inside the text goes in at the caret; one picked over a
    selection takes its place; the caret after each is after the emoji."""
    s.sync("document.querySelector('.composer__field').focus(); return null;")
    s.d.call("POST", f"{s.s}/element/{element(s, '.composer__field')}/value", {"text": "Привет мир" + LEFT * 3})
    at = s.sync(FIELD)
    check(at == {"value": "Привет мир", "start": 7, "end": 7, "focused": True}, f"the caret moved by the keys: {at}")

    def pick():
        click(s, ".composer__emoji .emoji__trigger")
        if s.wait_for("return !!document.querySelector('.composer__emoji .emoji__item')"
                      " && document.querySelector('.composer__emoji .emoji__item').offsetParent !== null",
                      "the composer's emoji picker"):
            s.sync("document.querySelector('.composer__emoji .emoji__item').click(); return null;")

    pick()
    emoji = s.sync("return document.querySelector('.composer__field').value.slice(7, -3);")
    width = len(emoji.encode("utf-16-le")) // 2
    s.wait_for(f"return document.activeElement === document.querySelector('.composer__field')"
               f" && document.querySelector('.composer__field').selectionStart === {7 + width};",
               "the caret after the emoji")
    at = s.sync(FIELD)
    check(emoji != "" and at["value"] == f"Привет {emoji}мир" and at["start"] == at["end"] == 7 + width,
          f"the emoji at the caret: {at}")
    # The word after it selected with Shift and the arrow keys from the end.
    s.d.call("POST", f"{s.s}/element/{element(s, '.composer__field')}/value",
             {"text": END + SHIFT + LEFT * 3 + NONE})
    at = s.sync(FIELD)
    check((at["start"], at["end"]) == (7 + width, 10 + width), f"the word selected by Shift and the arrows: {at}")
    pick()
    s.wait_for(f"return document.querySelector('.composer__field').selectionStart === {7 + 2 * width};",
               "the caret after the second emoji")
    at = s.sync(FIELD)
    check(at["value"] == f"Привет {emoji}{emoji}" and at["start"] == at["end"] == 7 + 2 * width,
          f"the emoji in place of the selection: {at}")
    # The draft is cleared again, so that nothing of it is sent with the picture.
    s.sync("const f = document.querySelector('.composer__field'); f.value = '';"
           " f.dispatchEvent(new Event('input', {bubbles: true})); return null;")


def picture_pixels(s, client_binary, port, key):
    """The picture sent: its tiny preview, read from its pixels on the page, as Boris gets it; the
    placeholder drawn from it, pixel for pixel."""
    s.sync(WATCH_PLACEHOLDERS)
    sent = send_files(s, PHOTO_INPUT, [{"name": PICTURE, "type": "image/png",
                                        "base64": base64.b64encode(blocks_png()).decode()}], "the picture")
    if not sent:
        return
    boris = LineClient(client_binary, port, key, "boris", "boris-pass")
    try:
        chats = boris.call("ListChats")["Chats"]["chats"]
        direct = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        opened = boris.call({"OpenChat": {"container_tenant_id": direct, "limit": 100}})
        message = next((m for m in opened.get("ChatOpened", {}).get("messages", []) if m["message_id"] == sent[0]), {})
    finally:
        boris.close()
    attachment = (message.get("attachments") or [{}])[0]
    # WebKitGTK's canvas writes no WebP: the picture travels as a JPEG.
    check(attachment.get("filename") == "blocks.jpg" and (attachment.get("width"), attachment.get("height")) == (400, 300),
          f"the picture's upload: {attachment}")
    preview = tiny_preview_pixels(attachment.get("blurhash"))
    check(preview is not None and all(close(p, b) for p, b in zip(preview, BLOCKS)),
          f"the tiny preview holds the picture's blocks: {attachment.get('blurhash')} {preview}")
    shown = s.sync("return window.__placeholders;") or []
    drawn = placeholder_pixels(shown[0]) if shown else None
    check(drawn is not None and drawn[:2] == (4, 3) and drawn[2] == preview,
          f"the tile's placeholder drawn from the tiny preview: {drawn} {preview} ({len(shown)} shown)")


def first_run(s, artifacts, client_binary, port, key, moments):
    """Answers the left separator's value as this run leaves it, or None."""
    if not log_in(s):
        return None
    looks = s.sync(THEME)
    check(looks["theme"] == "light" and not looks["dark"] and not looks["reduce"]
          and looks["rail"].split(",")[0].strip() == "0.14s", f"GTK's defaults: light and moving: {looks}")

    s.sync(OPEN_ROW, "Борис Петров")
    if not s.wait_for("return !!document.querySelector('.chatview[aria-label=\"Чат: Борис Петров\"]')"
                      f" && document.querySelectorAll('.bub').length === {len(DIRECT_CHAT)}", "the chat with Boris"):
        return None
    feed = s.sync(FEED)
    today = datetime.date.today()
    expected = []
    for moment, text in zip(moments, DIRECT_CHAT):
        expected += [{"day": day_label(moment, today)}, {"text": text, "time": moment.strftime("%H:%M")}]
    check(feed == expected, f"the days and times in ru-RU: {feed}, expected {expected}")
    row_time = s.sync("return [...document.querySelectorAll('.row')].find(r =>"
                      " r.querySelector('.row__title').textContent === 'Борис Петров')"
                      "?.querySelector('.row__time')?.textContent ?? null;")
    check(row_time == moments[-1].strftime("%H:%M"), f"the chat row's time: {row_time!r}")
    save_screenshot(s.d, s, artifacts, "korvenna-facilities-days.png")

    caret_and_selection(s)
    picture_pixels(s, client_binary, port, key)

    before = s.sync(SEPARATOR_VALUE)
    s.d.call("POST", f"{s.s}/element/{element(s, LEFT_SEPARATOR)}/value", {"text": "\ue014" * 3})  # ArrowRight
    after = s.sync(SEPARATOR_VALUE)
    check(before is not None and after is not None and int(after) > int(before),
          f"the left column widened by the keys: {before} -> {after}")
    s.wait_for(f"const r = JSON.parse({LAYOUT} ?? 'null'); return !!r && Math.round(r.leftRatio * 100) === {after};",
               "the column's width in local storage")
    return after


def second_run(s, artifacts, width):
    if not log_in(s):
        return
    looks = s.sync(THEME)
    duration = looks["rail"].split(",")[0].strip()
    check(looks["theme"] == "dark" and looks["dark"] and looks["reduce"]
          and duration.endswith("s") and float(duration[:-1]) < 0.001,
          f"the desktop's dark theme and no animations: {looks}")
    shown = s.sync(SEPARATOR_VALUE)
    check(shown == width, f"the column as the first run left it: {shown}, expected {width}")
    save_screenshot(s.d, s, artifacts, "korvenna-facilities-dark.png")


def gtk_settings(lines):
    folder = os.path.join(os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config")), "gtk-3.0")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "settings.ini"), "w") as f:
        f.write("[Settings]\n" + "".join(line + "\n" for line in lines))


def runs(driver, binary, client_binary, port, key, artifacts, moments):
    s = Session(driver, binary)
    try:
        width = first_run(s, artifacts, client_binary, port, key, moments)
    finally:
        s.end()
    if width is None:
        return
    # The program reads GTK's settings when it starts.
    gtk_settings(["gtk-application-prefer-dark-theme=1", "gtk-enable-animations=0"])
    s = Session(driver, binary)
    try:
        second_run(s, artifacts, width)
    finally:
        s.end()


def main():
    test_shell, peer_binary, line_client, artifacts = sys.argv[1:5]
    os.makedirs(artifacts, exist_ok=True)
    moments = chat_moments()
    with tempfile.TemporaryDirectory() as state:
        peer = PeerProcess(peer_binary, state, ["--keep-state"])
        try:
            # A first run writes the demo state, which the check then moves in time.
            if peer.start() and peer.stop() == 0 and move_the_chat(state, moments) and peer.start():
                drive(peer.env(), runs, test_shell, line_client, peer.port, peer.key, artifacts, moments)
        finally:
            peer.stop()
    return report("page_facilities")


if __name__ == "__main__":
    sys.exit(main())
