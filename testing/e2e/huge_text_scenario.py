#!/usr/bin/env python3
"""A huge message shown whole: the peer's demo message of 3,000,000 characters (--demo-huge), in
Anna's window. "Показать полностью" brings the rest of the text in parts, while the page goes on
taking the user's input: a key typed into the chat-list search right after the click lands while
the rest is still coming, and the search shows it. The rest came in steps (more than one frame),
the text is then whole (its length and a hash of every character against the peer's text), the
reader is still where the cut was, and the text's last part, scrolled to, is laid out and shows
its end.

How long the page's frames are while the rest comes is the page benchmark's figure
(bench/shell/page_bench.py), beside the idle page's: a frame's length on a busy machine is the
machine's as much as the page's.
"""
import sys

from korvenna_gui import click, element
from two_users import check, scenario_main

LENGTH = 3_000_000
# Typed into the chat-list search during the reveal; the chat of the huge message keeps its row.
KEY = "о"
HUGE_CHAT = "Огромное сообщение"
PHRASES = ["Кто идёт в субботу?", "Скинул файлы в общую папку.", "Перенесём на следующую неделю.",
           "Спасибо всем, было здорово!", "Напоминаю про взносы.", "Есть свежие новости?",
           "Отличная идея, поддерживаю."]


def peer_text(length):
    """The peer's huge demo message: the phrases over and over, one blank between them, cut at
    `length` characters."""
    parts, total, k = [], 0, 0
    while total < length:
        parts.append(PHRASES[k % len(PHRASES)] + " ")
        total += len(parts[-1])
        k += 1
    return "".join(parts)[:length]


def fnv1a(text):
    """FNV-1a (32 bits) over the text's UTF-16 code units, as HASH computes it in the page."""
    h = 2166136261
    data = text.encode("utf-16-le")
    for i in range(0, len(data), 2):
        h = ((h ^ (data[i] | data[i + 1] << 8)) * 16777619) & 0xFFFFFFFF
    return h


# The bubble of the huge message: the last one of the chat.
HUGE_TEXT = "[...document.querySelectorAll('.bub__text')].at(-1)"

# From the click on, kept in window.__reveal: the frames drawn and the characters in the bubble,
# counted from the parts added each frame (reading the whole text each frame would itself take
# frames); and, at the input event of the key typed into the search, the characters the bubble
# held then.
WATCH = f"""
const feed = document.querySelector('.chatview__feed');
feed.scrollTop = feed.scrollHeight;
const el = {HUGE_TEXT};
const place = () => el.getBoundingClientRect().top - feed.getBoundingClientRect().top;
const shown = () => [...el.querySelectorAll('.bub__part')].reduce((n, part) => n + (part.firstChild?.length ?? 0), 0);
window.__reveal = {{characters: 0, frames: 0, done: false, before: null, key: null}};
const r = window.__reveal;
// On the button itself, so before the page's own handler (delegated to the root) has drawn a part.
document.querySelector('.bub__more').addEventListener('click', () => {{
  r.before = place();
  let counted = 0;
  const tick = () => {{
    r.frames += 1;
    const parts = el.querySelectorAll('.bub__part');
    for (; counted < parts.length; counted += 1) r.characters += parts[counted].firstChild?.length ?? 0;
    if (r.characters >= {LENGTH}) r.done = true; else requestAnimationFrame(tick);
  }};
  requestAnimationFrame(tick);
}}, {{once: true}});
document.querySelector('.chatlist__input').addEventListener('input', (event) => {{
  r.key ??= {{value: event.target.value, characters: shown()}};
}});
return true;"""

HASH = f"""const text = {HUGE_TEXT}.textContent;
let h = 2166136261;
for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 16777619) >>> 0;
const feed = document.querySelector('.chatview__feed');
return {{length: text.length, hash: h,
        place: {HUGE_TEXT}.getBoundingClientRect().top - feed.getBoundingClientRect().top}};"""

END = f"""const last = [...{HUGE_TEXT}.children].at(-1);
last.scrollIntoView({{block: 'end'}});
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return {{height: last.getBoundingClientRect().height, tail: last.textContent.slice(-40)}};"""


def body(run):
    anna = run.user("anna")
    if not (anna.login() and anna.open_chat(HUGE_CHAT)):
        return
    if not anna.wait_for("return !!document.querySelector('.bub__more')", "the cut huge message", seconds=60):
        return
    anna.s.painted()
    if not check(anna.s.run(WATCH).get("ok") is True, "the watch is set up"):
        return
    anna.screenshot("cut")
    search = element(anna.s, ".chatlist__input")
    click(anna.s, ".bub__more")
    # WebDriver's keys, as the user's, right after the click: the rest takes 24 frames at the least
    # (some 750 parts, at most 32 a frame).
    anna.s.d.call("POST", f"{anna.s.s}/element/{search}/value", {"text": KEY})
    done = anna.wait_for("return window.__reveal.done", "the whole text in the bubble", seconds=180)
    got = anna.sync("const r = window.__reveal; return {frames: r.frames, before: r.before, characters: r.characters,"
                    " key: r.key};")
    print(f"huge_text: {got['characters']} characters in {got['frames']} frames; the key's input event came with"
          f" {got['key']['characters'] if got['key'] else 'none'} of them shown", file=sys.stderr)
    if not done:
        return
    key = got["key"] or {}
    check(key.get("value") == KEY and 0 < key.get("characters", 0) < LENGTH,
          f"the key typed into the search during the reveal landed before the rest had come: {key or 'never'}")
    check(got["frames"] > 1, f"the text came in steps: {got['frames']} frames")
    # The list the search filtered: each row's title or snippet holds the key.
    field, rows = anna.sync("return [document.querySelector('.chatlist__input').value, [...document.querySelectorAll("
                            "'.row')].map((r) => [r.querySelector('.row__title').textContent,"
                            " r.querySelector('.row__snippet')?.textContent ?? ''])];")
    check(field == KEY and any(title == HUGE_CHAT for title, _ in rows)
          and all(KEY in (title + snippet).lower() for title, snippet in rows),
          f"the search holds the key and lists what it matches, the huge message's chat among them: {field!r} {rows}")

    whole = anna.sync(HASH)
    expected = peer_text(LENGTH)
    check(whole["length"] == LENGTH and whole["hash"] == fnv1a(expected),
          f"the whole text, every character: {whole['length']} characters, hash {whole['hash']:#x}"
          f" (the peer's: {fnv1a(expected):#x})")
    check(abs(whole["place"] - got["before"]) < 2,
          f"the reader stays where the cut was: the text's top at {whole['place']:.0f}, was {got['before']:.0f}")
    check(anna.sync("return !document.querySelector('.bub__more')"), "the button is gone")
    anna.screenshot("whole-start")
    end = anna.s.run(END).get("ok") or {}
    check(end.get("height", 0) > 20 and end.get("tail") == expected[-40:],
          f"the end of the text reachable and laid out: {end}")
    anna.screenshot("whole-end")


if __name__ == "__main__":
    sys.exit(scenario_main("huge_text", body, peer_args=("--demo-huge", str(LENGTH))))
