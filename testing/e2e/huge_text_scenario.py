#!/usr/bin/env python3
"""A huge message shown whole: the peer's demo message of 3,000,000 characters (--demo-huge), in
Anna's window. "Показать полностью" brings the rest of the text in parts; the page measures the gap
between every two frames from the click until the whole text is in the bubble, and, before the
click, the same gaps of the idle page for reference. Every gap stays under the bound below; the
text is then whole (its length and a hash of every character against the peer's text), the reader
is still where the cut was, and the text's last part, scrolled to, is laid out and shows its end.

The page is meant to hold no frame for 200 ms or more. A frame's gap also holds whatever
else the machine does while it is drawn: on a busy two-core machine the web process may wait a
few hundred milliseconds for a core with no fault of the page's (on two cores beside twelve busy
loops the idle page's frames came 85 ms apart, and one frame of the reveal's in a hundred waited
2.7 s), while the fault this guards against held the page for minutes. So the check fails at
1,000 ms or at forty of the idle page's median gaps, whichever is more, and prints the longest gap
beside the 200 ms target (and whether it was met) for the record.
"""
import sys

from korvenna_gui import click
from two_users import check, scenario_main

LENGTH = 3_000_000
TARGET_MS = 200
BOUND_MS = 1000
BOUND_IDLE_GAPS = 40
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

# Frame gaps of the idle page for about half a second (args[0] frames), then the watch from the
# click on, kept in window.__reveal: the gaps, and the characters in the bubble counted from the
# parts added each frame (reading the whole text each frame would itself take frames).
WATCH = f"""
const frames = args[0];
const idle = [];
await new Promise((resolve) => {{
  let last = null;
  const tick = (now) => {{
    if (last !== null) idle.push(now - last);
    last = now;
    if (idle.length < frames) requestAnimationFrame(tick); else resolve();
  }};
  requestAnimationFrame(tick);
}});
const feed = document.querySelector('.chatview__feed');
feed.scrollTop = feed.scrollHeight;
const el = {HUGE_TEXT};
const place = () => el.getBoundingClientRect().top - feed.getBoundingClientRect().top;
window.__reveal = {{idle, gaps: [], characters: 0, frames: 0, done: false, before: null}};
const r = window.__reveal;
// On the button itself, so before the page's own handler (delegated to the root) has drawn a part.
document.querySelector('.bub__more').addEventListener('click', () => {{
  r.before = place();
  let last = null;
  let counted = 0;
  const tick = (now) => {{
    if (last !== null) r.gaps.push(now - last);
    last = now;
    r.frames += 1;
    const parts = el.querySelectorAll('.bub__part');
    for (; counted < parts.length; counted += 1) r.characters += parts[counted].firstChild?.length ?? 0;
    if (r.characters >= {LENGTH}) r.done = true; else requestAnimationFrame(tick);
  }};
  requestAnimationFrame(tick);
}}, {{once: true}});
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


def summary(gaps):
    ordered = sorted(gaps)
    if not ordered:
        return "none"
    return (f"{len(ordered)} gaps, median {ordered[len(ordered) // 2]:.1f} ms, "
            f"p90 {ordered[int(len(ordered) * 0.9)]:.1f} ms, longest {ordered[-1]:.1f} ms")


def body(run):
    anna = run.user("anna")
    if not (anna.login() and anna.open_chat("Огромное сообщение")):
        return
    if not anna.wait_for("return !!document.querySelector('.bub__more')", "the cut huge message", seconds=60):
        return
    anna.s.painted()
    if not check(anna.s.run(WATCH, 30).get("ok") is True, "the frame watch is set up"):
        return
    anna.screenshot("cut")
    click(anna.s, ".bub__more")
    done = anna.wait_for("return window.__reveal.done", "the whole text in the bubble", seconds=180)
    got = anna.sync("const r = window.__reveal; return {idle: r.idle, gaps: r.gaps, frames: r.frames, before: r.before,"
                    " characters: r.characters};")
    if not done:
        print(f"huge_text: {got['characters']} of {LENGTH} characters in {got['frames']} frames,"
              f" {summary(got['gaps'])}; idle before: {summary(got['idle'])}", file=sys.stderr)
        return
    longest = max(got["gaps"], default=0.0)
    idle = sorted(got["idle"])
    bound = max(BOUND_MS, BOUND_IDLE_GAPS * idle[len(idle) // 2]) if idle else BOUND_MS
    print(f"huge_text: idle page before the click: {summary(got['idle'])}", file=sys.stderr)
    print(f"huge_text: from the click to the whole text: {got['frames']} frames, {summary(got['gaps'])}; "
          f"target {TARGET_MS} ms: {'met' if longest < TARGET_MS else 'missed'}, bound {bound:.0f} ms",
          file=sys.stderr)
    check(longest < bound, f"a frame of {longest:.1f} ms while the text came (bound {bound:.0f} ms)")
    check(got["frames"] > 1, f"the text came in steps: {got['frames']} frames")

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
