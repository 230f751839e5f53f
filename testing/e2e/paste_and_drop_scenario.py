#!/usr/bin/env python3
"""Pictures pasted, texts pasted and copied, files dropped from a file manager: the desktop's
clipboard and drag and drop in Anna's window, as a user reaches them, each result seen in Boris's.

1. A PNG on the clipboard, as a screenshot tool leaves it (xclip offering "image/png"), and a real
   Ctrl+V in the composer (xdotool): the chip shows "clipboard.png" while nothing is pasted into
   the field; sent, Boris's window shows the picture at its size, named "clipboard.jpg" (the web
   view's canvas writes no WebP).
2. A JPEG offered as "image/jpeg" alone (an image viewer's "Copy"), and a PNG offered beside its
   HTML (a web browser's "Copy image", clipboard_owner.py): pasted the same way.
3. A text on the clipboard: Ctrl+V pastes it into the field at the caret; nothing goes up.
4. "Копировать" in the action menu of Boris's message: the desktop's clipboard holds its text.
5. A document dragged from a file manager's window (drag_source.py, over XDND) and dropped on the
   chat: the chip shows its name and the line the file left out beside it; sent, Boris's window
   shows it under its name and saves it with its bytes.
6. A folder dropped the same way: nothing goes up, and the composer's error line says so.

    paste_and_drop_scenario.py <korvenna_test_shell> <korvenna_peer> <artifact folder>

Run under a Python with GTK's bindings (the file manager's window and the JPEG are made with them).
"""
import os
import subprocess
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from korvenna_gui import (BUBBLE_COUNT, COMPOSER_CHIP, LAST_MID, READY_TO_SEND, click, doc_bytes,  # noqa: E402
                          geometry, poll, saved_files, wait_for_file, x_windows, xdotool)
from korvenna_tray import x_window  # noqa: E402
from two_users import COMPOSER_FIELD, check, js, scenario_main  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DRAG_SOURCE = os.path.join(HERE, "..", "gui", "drag_source.py")
CLIPBOARD_OWNER = os.path.join(HERE, "..", "gui", "clipboard_owner.py")
# What a web browser's "Copy image" puts beside the picture.
COPIED_IMAGE_HTML = '<meta charset="utf-8"><img src="https://example.org/bild.png" alt="">'.encode()
UPLOADS = "return window.__uploads.map(u => [u.kind, u.name]);"
# Every upload's kind and decoded name as the page sends them, and whether the field got anything
# pasted into it by the web view itself.
WATCH = """window.__uploads = [];
const realFetch = window.fetch;
window.fetch = (input, init = {}) => {
  const url = typeof input === 'string' ? input : input.url;
  if (url.endsWith('/ipc/upload_media_chunked')) {
    const h = new Headers(init.headers ?? {});
    window.__uploads.push({kind: h.get('x-media-kind'), name: decodeURIComponent(h.get('x-filename') ?? '')});
  }
  return realFetch(input, init);
};
window.__dragOver = false;
document.addEventListener('dragover', () => { window.__dragOver = true; }, true);
return null;"""


class Clipboard:
    """What xclip offers on the desktop's clipboard, as the program that copied it would, until the
    next offer or the end."""

    def __init__(self):
        self.proc = None

    def offer(self, data, target):
        self.stop()
        # -quiet keeps xclip in the foreground, serving requests until another program owns the
        # clipboard; it reads all of its input before it takes the clipboard.
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(data)
        self.proc.stdin.close()
        return poll(lambda: target in self.targets(), seconds=10)

    def offer_all(self, offers, folder):
        """Offers each target of `offers` ({target: bytes}) at once, from one owner (clipboard_owner.py)."""
        self.stop()
        args = []
        for i, (target, data) in enumerate(offers.items()):
            path = os.path.join(folder, f"clipboard-offer-{i}")
            with open(path, "wb") as f:
                f.write(data)
            args.append(f"{target}={path}")
        self.proc = subprocess.Popen([sys.executable, CLIPBOARD_OWNER, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            return False
        return poll(lambda: all(t in self.targets() for t in offers), seconds=10)

    def targets(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"], capture_output=True,
                              text=True).stdout.split()

    def text(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"], capture_output=True,
                              timeout=10).stdout.decode("utf-8", "replace")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=10)
        self.proc = None


def picture(width, height, kind):
    """A picture of a gradient, as PNG or JPEG bytes."""
    pixels = bytes(v for y in range(height) for x in range(width)
                   for v in ((x * 255) // width, (y * 255) // height, 160))
    pixbuf = GdkPixbuf.Pixbuf.new_from_data(pixels, GdkPixbuf.Colorspace.RGB, False, 8, width, height, width * 3)
    ok, data = pixbuf.save_to_bufferv(kind, [], [])
    assert ok
    return data


def keyboard_to(user, program_window):
    """The user's window active and the composer's field focused, so that keys from the X server
    reach the field."""
    subprocess.run(["xdotool", "windowactivate", "--sync", program_window], capture_output=True, timeout=15)
    user.sync("document.querySelector('.composer__field').focus(); return null;")
    return user.wait_for("return document.activeElement === document.querySelector('.composer__field')"
                         " && document.hasFocus()", "the composer's field focused")


def paste_picture(anna, window, clipboard, offered, target):
    """A real Ctrl+V of what `offered()` put on the clipboard (True once it is there), and the chip
    ready; the new message's id once sent, or None."""
    if not check(offered(), f"the clipboard offers {target}: {clipboard.targets()}"):
        return None
    if not keyboard_to(anna, window):
        return None
    before = anna.sync(BUBBLE_COUNT)
    uploads = len(anna.sync(UPLOADS))
    xdotool("key", "--clearmodifiers", "ctrl+v")
    if not anna.wait_for(f"return window.__uploads.length === {uploads + 1}", f"the upload of the pasted {target}"):
        check(False, f"anna: the chip {anna.sync(COMPOSER_CHIP)}, the field {anna.sync(COMPOSER_FIELD)!r}")
        return None
    check(anna.sync(UPLOADS)[-1] == ["image", "clipboard.jpg"], f"anna: the pasted {target} went up as {anna.sync(UPLOADS)[-1]}")
    if not anna.wait_for(READY_TO_SEND, f"the chip of the pasted {target}"):
        return None
    check(anna.sync(COMPOSER_CHIP)["name"] == "clipboard.png", f"anna: the chip {anna.sync(COMPOSER_CHIP)}")
    check(anna.sync(COMPOSER_FIELD) == "", f"anna: nothing pasted into the field: {anna.sync(COMPOSER_FIELD)!r}")
    click(anna.s, ".composer__send")
    if not anna.wait_for(f"return document.querySelectorAll('.bub').length === {before + 1}", f"the pasted {target} sent"):
        return None
    return anna.sync(LAST_MID)


def seen_by_boris(boris, mid, size, what):
    w, h = size
    got = boris.wait_for(f"const b = document.querySelector('.bub[data-mid=\"{mid}\"]');"
                         " const i = b?.querySelector('img.att-img__pic');"
                         f" return !!i && i.complete && i.naturalWidth === {w} && i.naturalHeight === {h}"
                         " && b.querySelector('.att-img').getAttribute('aria-label') === 'Открыть фото: clipboard.jpg';",
                         f"{what} in his chat at {w} x {h}", seconds=60)
    if not got:
        check(False, "boris: " + str(boris.sync(f"const b = document.querySelector('.bub[data-mid=\"{mid}\"]');"
                                                " const i = b?.querySelector('img');"
                                                " return b && [b.querySelector('.att-img')?.getAttribute('aria-label'),"
                                                " i?.naturalWidth, i?.naturalHeight];")))


def drop_files(anna, window, paths):
    """Drags `paths` from a file manager's window onto Anna's chat with the real pointer and drops
    them once the page sees the drag over it; answers the file manager's lines."""
    box = geometry(window)
    source = subprocess.Popen([sys.executable, DRAG_SOURCE, str(box[0] + box[2] + 20), str(box[1]), *paths],
                              stdout=subprocess.PIPE, text=True)
    try:
        if not check(source.stdout.readline().strip() == "ready", "the file manager's window"):
            return []
        square = poll(lambda: x_windows("drag-source"), seconds=10)
        if not check(square, "the file manager's window on the screen"):
            return []
        sx, sy, sw, sh = geometry(square[0])
        subprocess.run(["xdotool", "windowactivate", "--sync", window], capture_output=True, timeout=15)
        feed = anna.sync("const r = document.querySelector('.chatview__feed').getBoundingClientRect();"
                         " return [r.left + r.width / 2, r.top + r.height / 2];")
        tx, ty = box[0] + round(feed[0]), box[1] + round(feed[1])
        start = (sx + sw // 2, sy + sh // 2)
        xdotool("mousemove", "--sync", *start, "mousedown", 1)
        # Past GTK's drag threshold in small steps, then over the chat until the page sees the drag.
        for i in range(1, 11):
            xdotool("mousemove", "--sync", start[0] + (tx - start[0]) * i // 10, start[1] + (ty - start[1]) * i // 10)
        over = poll(lambda: xdotool("mousemove", "--sync", tx + 1, ty) or xdotool("mousemove", "--sync", tx, ty)
                    or anna.sync("return window.__dragOver;"), seconds=20, interval=0.1)
        check(over, "anna: the page saw the drag over the chat")
        xdotool("mouseup", 1)
        lines = []
        poll(lambda: lines.append(source.stdout.readline().strip()) or any(l.startswith(("end", "failed"))
                                                                               for l in lines), seconds=20)
        return lines
    finally:
        source.terminate()
        source.wait(timeout=10)


def body(run):
    users = run.anna_and_boris()
    if not users:
        return
    anna, boris = users
    window = x_window(anna.program_pid())
    if not check(window, "anna's X window"):
        return
    anna.sync(WATCH)
    clipboard = Clipboard()
    try:
        # 1, 2: pictures pasted with the real keyboard.
        png, jpeg = picture(64, 48, "png"), picture(40, 30, "jpeg")
        copied_image = {"text/html": COPIED_IMAGE_HTML, "image/png": picture(56, 42, "png")}
        for offered, target, size in [
                (lambda: clipboard.offer(png, "image/png"), "image/png", (64, 48)),
                (lambda: clipboard.offer(jpeg, "image/jpeg"), "image/jpeg", (40, 30)),
                (lambda: clipboard.offer_all(copied_image, run.artifacts), "text/html and image/png", (56, 42))]:
            mid = paste_picture(anna, window, clipboard, offered, target)
            if mid is not None:
                seen_by_boris(boris, mid, size, f"the pasted {target}")
        anna.screenshot("pasted")

        # 3: a text pastes as a text, at the caret.
        uploads = len(anna.sync(UPLOADS))
        pasted = "вставленный текст"
        if check(clipboard.offer(pasted.encode(), "UTF8_STRING"), "the clipboard offers a text") and keyboard_to(anna, window):
            xdotool("type", "--delay", "40", "ab")
            xdotool("key", "Left")
            xdotool("key", "--clearmodifiers", "ctrl+v")
            anna.wait_for(f"return document.querySelector('.composer__field').value === {js('a' + pasted + 'b')}",
                          "the text pasted at the caret")
            check(len(anna.sync(UPLOADS)) == uploads and anna.sync(COMPOSER_CHIP) is None,
                  f"anna: a text paste uploads nothing: {anna.sync(UPLOADS)}, {anna.sync(COMPOSER_CHIP)}")
            anna.sync("const f = document.querySelector('.composer__field'); f.value = '';"
                      " f.dispatchEvent(new Event('input', {bubbles: true})); return null;")

        # 4: "Копировать" writes the desktop's clipboard.
        clipboard.stop()
        text = "Отлично! Ходили в горы, вот вид с перевала."
        if anna.menu(text, "Копировать"):
            check(poll(lambda: clipboard.text() == text, seconds=10), f"the clipboard after «Копировать»: {clipboard.text()!r}")

        # 5: a document dropped from a file manager.
        folder = os.path.join(run.tmp, "файлы")
        os.makedirs(folder, exist_ok=True)
        names = ["Отчёт о поездке.pdf", "маршрут.txt"]
        for name in names:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(doc_bytes(5000))
        before = anna.sync(BUBBLE_COUNT)
        lines = drop_files(anna, window, [os.path.join(folder, n) for n in names])
        check("end copy" in lines, f"the file manager's drag ended as a copy: {lines}")
        if anna.wait_for(READY_TO_SEND, "the chip of the dropped document"):
            check(anna.sync(COMPOSER_CHIP)["name"] == names[0], f"anna: the chip {anna.sync(COMPOSER_CHIP)}")
            check(anna.sync("return document.querySelector('.composer__note')?.textContent ?? null")
                  == "Можно прикрепить один файл: ещё 1 файл пропущен.", "anna: the line of the file left out")
            check(anna.sync(UPLOADS)[-1] == ["document", names[0]], f"anna: the upload {anna.sync(UPLOADS)[-1]}")
            anna.screenshot("dropped")
            click(anna.s, ".composer__send")
            if anna.wait_for(f"return document.querySelectorAll('.bub').length === {before + 1}", "the document sent"):
                mid = anna.sync(LAST_MID)
                if boris.wait_for(f"return document.querySelector('.bub[data-mid=\"{mid}\"] .att-doc__name')"
                                  f"?.textContent === {js(names[0])};", "the dropped document in his chat"):
                    click(boris.s, f'.bub[data-mid="{mid}"] .att-doc__get')
                    if check(wait_for_file(boris.downloads, names[0]), f"boris: saved {saved_files(boris.downloads)}"):
                        with open(os.path.join(boris.downloads, names[0]), "rb") as f:
                            check(f.read() == doc_bytes(5000), "boris: the document has the dropped file's bytes")
        boris.screenshot("received")

        # 6: a folder dropped: nothing goes up, and the composer says so.
        uploads = len(anna.sync(UPLOADS))
        lines = drop_files(anna, window, [folder])
        check("end copy" in lines, f"the folder's drag ended as a copy: {lines}")
        anna.wait_for("return document.querySelector('.composer__error')?.textContent === 'Не удалось загрузить файл.'",
                      "the composer's line for the dropped folder")
        check(len(anna.sync(UPLOADS)) == uploads and anna.sync(COMPOSER_CHIP) is None,
              f"anna: a folder uploads nothing: {anna.sync(UPLOADS)}, {anna.sync(COMPOSER_CHIP)}")
    finally:
        clipboard.stop()


if __name__ == "__main__":
    sys.exit(scenario_main("paste_and_drop", body))
