#!/usr/bin/env python3
"""What a user of the page waits for, each figure beside its reference from the same run.

    page_bench.py <korvenna_test_shell> <korvenna_peer> <media_session_bench> [rounds]

The test build of the program runs through WebKitWebDriver against the test peer started with
`--demo-chats 1000 --demo-messages 100 --demo-huge 3000000`, logged in as anna, then against a peer
of the demo's few chats and against one with `--demo-chats 10000`; every time is taken in the page
with performance.now() unless said otherwise, over `rounds` rounds (10) after a warm-up:

- opening a chat: from the click on its row to the feed rendered, that is the chat's bubbles in
  the DOM filling the view (the page draws a long feed from its bottom, the older bubbles in the
  frames after) or all of them in a shorter feed, and two animation frames after it, for the chat
  of 100 messages and the demo chat of 3 (alternately, one opened from the other), and the times
  until those bubbles and until all of them are in the DOM;
  beside it the bridge's own `open_chat` round trip of each chat, which renders nothing, the chat
  of 3 opened with the demo's few chats in the list (from the group "Походный клуб", in the second
  run below), and two animation frames with nothing changed (what the mark of "rendered" adds by
  itself); the chat of 3 opened with 10,000 more chats listed (the third run), beside the few;
- the chat-list search: per keystroke of a typed word, from the input event (a listener in the
  capture phase, so before the page's own) to the list holding the rows the word matches and two
  animation frames after it, over the 1,000 chats and over the 10,000; beside it the same word over
  the demo's few chats (a second run of the program against a peer without the extra chats);
- typing in the composer of the chat of 3, per key: from the keydown to the next frame drawn after
  it, with 1,000 and with 10,000 more chats listed, beside the same with the few;
- for the search and the composer, the page's own work per key (the keys put in by events in the
  page, a frame apart): from the events to the page handled, updated and laid out, and the
  frame's drawing after its animation-frame callbacks, with the long lists beside the few; the
  keystroke timings above also hold the wait for the next frame;
- the chat whose last message is 3,000,000 characters long (three short ones before it): opening
  it and typing in its composer, beside the chat of 3 in the same run; and "Показать полностью" on
  that message (the chat opened anew for each of 3 rounds after a warm-up): the gaps between frames
  from the click until the whole text is in the bubble, and the longest of each reveal, beside the
  gaps of the same page at rest before the click (the target: no frame of 200 ms or more);
- the first display of the chat list after login: from the press on "Войти" to its rows on the
  screen, and the longest gap between two frames until the first chat's feed shows (the longest
  the window stood still), with 10,000 more chats beside the few (logged out and in again);
- a document of the largest size one server answer carries (8 MiB less 4 KiB, the same as the
  download below) picked on the composer's file input (the picked-file path of the page): from
  the input's change event to its chip ready to send, split by the composer's own console line
  into reading the file and its upload; beside it the bridge's `upload_media_chunked`
  of the same bytes called directly, and the session's own upload_chunked of the same size in the
  same run (media_session_bench: client-core against the same peer, once the program has ended,
  which also gives the session's own open_chat of the chat of the huge message);
- the download of that document: from the click on
  "Скачать" to the file saved in the download folder (seen from here, polling every 5 ms), beside
  the bridge's `download_media` called directly and the session's own fetch_media; and a 16 MiB
  document offered to the bridge's upload, which refuses it before uploading anything.

Run it under an X server (the custom target does so with Xvfb, openbox and a D-Bus session).
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

from korvenna_gui import FILL, Session, poll, running_peer, start_driver, stop_driver

LONG_CHAT, LONG_COUNT = "Длинная переписка", 100
SHORT_CHAT, SHORT_COUNT = "Борис Петров", 3
OTHER_CHAT, OTHER_COUNT = "Походный клуб", 3
WORD = "кино"
HUGE_CHAT, HUGE_COUNT, HUGE_CHARS = "Огромное сообщение", 4, 3_000_000
# Each reveal of the huge text takes about a second and a reopening of its chat; and the page is
# meant to hold no frame of it for 200 ms or more.
REVEAL_ROUNDS, REVEAL_TARGET_MS = 3, 200
MANY_CHATS = 10_000
TYPED = "привет"
# The server writes a download's bytes as JSON numbers into one frame of at most 16 MiB: one-digit
# bytes, 8 MiB less 4 KiB of them, are about the most one answer carries. The page and the command
# layer refuse to upload what could not come back, so the upload is of that size too, and a 16 MiB
# document is only offered to the bridge, to show its refusal.
DOWNLOAD_SIZE = (8 << 20) - 4096
UPLOAD_SIZE = DOWNLOAD_SIZE
TOO_BIG = 16 << 20
FILE_INPUT = '.composer__picker:not([accept])'

FRAMES = "const frame = () => new Promise((r) => requestAnimationFrame(r));"

# Clicks the row titled args[0] and answers the milliseconds until the feed is drawn: its newest
# bubbles in the DOM filling the view (a long feed is drawn from its bottom), or all args[1] of
# them in a shorter one; until two frames more have come (what the user waits for); and until all
# args[1] bubbles are in the DOM.
OPEN = FRAMES + """
const [title, count] = args;
const row = [...document.querySelectorAll('.row')].find((r) => r.querySelector('.row__title').textContent === title);
if (!row) throw 'no row ' + title;
const ours = () => !!document.querySelector(`.chatview[aria-label="Чат: ${title}"]`)
  && !document.querySelector('.chatview__feed .chatview__hint');
const bubbles = () => document.querySelectorAll('.chatview__feed .bub[data-mid]').length;
const all = () => ours() && bubbles() === count;
const filled = () => {
  if (!ours() || bubbles() === 0) return false;
  const feed = document.querySelector('.chatview__feed');
  return bubbles() === count || feed.scrollHeight > feed.clientHeight;
};
const t0 = performance.now();
let view = null;
let whole = null;
await new Promise((resolve, reject) => {
  const seen = new MutationObserver(() => {
    if (view === null && filled()) {
      view = performance.now() - t0;
      frame().then(frame).then(() => { whole = performance.now() - t0; });
    }
    if (view !== null && all()) { seen.disconnect(); resolve(); }
  });
  seen.observe(document.body, {childList: true, subtree: true, attributes: true});
  row.click();
  setTimeout(() => { seen.disconnect(); reject('the feed of ' + title + ' did not render'); }, 30000);
});
const dom = performance.now() - t0;
while (whole === null) await frame();
return [view, whole, dom];"""

# The gaps between args[0] frames of the page at rest, then "Показать полностью" on the huge
# message (the last bubble's) and the gaps between frames from the click until its args[1]
# characters are all in the bubble (counted from the parts added each frame: reading the whole
# text each frame would itself take frames).
REVEAL = FRAMES + """
const [idleFrames, length] = args;
const idle = [];
let last = await frame();
while (idle.length < idleFrames) {
  const now = await frame();
  idle.push(now - last);
  last = now;
}
const el = [...document.querySelectorAll('.bub__text')].at(-1);
const more = document.querySelector('.bub__more');
const gaps = [];
let characters = 0;
let counted = 0;
more.click();
last = await frame();
for (;;) {
  const parts = el.querySelectorAll('.bub__part');
  for (; counted < parts.length; counted += 1) characters += parts[counted].firstChild?.length ?? 0;
  if (characters >= length) break;
  const now = await frame();
  gaps.push(now - last);
  last = now;
}
return [idle, gaps];"""

# Two animation frames with nothing changed: what the "rendered" mark's own two frames take.
TWO_FRAMES = FRAMES + """
const t0 = performance.now();
await frame(); await frame();
return performance.now() - t0;"""

# The page's own work for each key of args[1] put into the search field ("search") or the open
# chat's composer ("composer") by events in the page, args[0] rounds after a warm-up, a frame
# apart: from the events to the page handled, updated and laid out (a forced layout in a
# microtask after the page's own), and the frame's update after its animation-frame callbacks
# (the drawing). Against the keystroke timings above, it tells the work that the page does from
# the time spent waiting for the next frame. The field is emptied (not timed) between rounds.
PAGE_WORK = FRAMES + """
const [rounds, word, where] = args;
const field = document.querySelector(where === 'search' ? '.chatlist__input' : '.composer textarea');
field.focus();
const put = (value, type, data) => {
  field.value = value;
  field.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: type, data}));
};
const work = [], drawing = [];
for (let r = 0; r <= rounds; r++) {
  for (const ch of word) {
    await frame();
    await new Promise((resolve) => setTimeout(resolve, 3));
    const t0 = performance.now();
    if (where !== 'search') field.dispatchEvent(new KeyboardEvent('keydown', {key: ch, bubbles: true, cancelable: true}));
    put(field.value + ch, 'insertText', ch);
    await Promise.resolve();
    document.body.offsetHeight;
    const t1 = performance.now();
    await frame();
    const t2 = performance.now();
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (r > 0) { work.push(t1 - t0); drawing.push(performance.now() - t2); }
  }
  put('', 'deleteContentBackward', null);
}
return [work, drawing];"""

BRIDGE_OPEN = """
const t0 = performance.now();
const messages = await api.invoke('open_chat', {container_tenant_id: args[0], limit: 100});
return [performance.now() - t0, messages.length];"""

CHAT_IDS = """const chats = await api.invoke('list_chats', {});
return chats.map((c) => [c.container_tenant_id, c.title, c.snippet]);"""

# How many rows the chat list holds: a list that puts only the rows in view in the page is as high
# as all its rows, each of the first one's height.
SHOWN_ROWS = """
const shownRows = () => {
  const all = document.querySelectorAll('.chatlist__list .row');
  const box = document.querySelector('.chatlist__rows');
  if (!box || all.length === 0 || getComputedStyle(all[0]).position !== 'absolute') return all.length;
  return Math.round(box.getBoundingClientRect().height / all[0].getBoundingClientRect().height);
};"""

# Times every input event of the search field: from the event (a listener in the capture phase, so
# before the page's own) to the list holding the rows window.__search.expect names and two frames
# more. The rows are first looked at once the page has handled the event (a listener on the window,
# after the page's, and a microtask after the page's own), so a key that leaves as many rows as
# before is not taken for one already shown.
SEARCH_PROBE = FRAMES + SHOWN_ROWS + """
if (window.__search) return window.__search.seq;
const input = document.querySelector('.chatlist__input');
const rows = () => shownRows();
window.__search = {expect: 0, seq: 0, last: null, t0: 0};
document.addEventListener('input', (event) => {
  if (event.target === input) window.__search.t0 = performance.now();
}, true);
window.addEventListener('input', (event) => {
  if (event.target !== input) return;
  const t0 = window.__search.t0;
  const want = window.__search.expect;
  const seq = ++window.__search.seq;
  window.__search.last = (async () => {
    await Promise.resolve();
    while (rows() !== want) {
      await frame();
      if (performance.now() - t0 > 30000) throw `the list shows ${rows()} rows, not ${want}`;
    }
    await frame(); await frame();
    return [seq, performance.now() - t0];
  })();
});
return 0;"""

# The value typed so far after waiting for the measurement of input event number args[0].
SEARCH_RESULT = """
const deadline = performance.now() + 30000;
while (window.__search.seq < args[0]) {
  if (performance.now() > deadline) throw 'no input event came';
  await new Promise((r) => setTimeout(r, 1));
}
const [, ms] = await window.__search.last;
return [ms, document.querySelector('.chatlist__input').value];"""

# The same keystroke given as the page would get it from a keyboard, for when WebDriver's keys do
# not reach the field.
SYNTHETIC_KEY = """
const input = document.querySelector('.chatlist__input');
input.value += args[0];
input.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: args[0]}));
return null;"""

CLEAR_SEARCH = """
const input = document.querySelector('.chatlist__input');
input.value = '';
input.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'deleteContentBackward'}));
return null;"""

# Bytes of the digits 0 to 9: the answer of a download carries one JSON digit per byte.
MAKE_BYTES = """const bytes = new Uint8Array(args[0]);
for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 12)) % 10;"""

CHIP_READY = """const c = document.querySelector('.composer__chip');
return !!c && !c.classList.contains('composer__chip--uploading')
  && !document.querySelector('.composer__send').disabled
  && document.querySelector('.composer__chipname').textContent === args[1];"""

# Picks a document of args[0] bytes named args[1] on the file input and answers the milliseconds
# from the change event to the chip ready to send, with the composer's console line of it.
PICK = MAKE_BYTES + """
const ready = () => { """ + CHIP_READY + """ };
const input = document.querySelector('""" + FILE_INPUT + """');
const chosen = new DataTransfer();
chosen.items.add(new File([bytes], args[1], {type: 'application/octet-stream'}));
input.files = chosen.files;
// The composer's own line on the console splits its time into reading the file and the upload.
const lines = [];
const info = console.info;
console.info = (...parts) => { lines.push(parts.join(' ')); info.apply(console, parts); };
const t0 = performance.now();
try {
  input.dispatchEvent(new Event('change', {bubbles: true}));
  while (!ready()) {
    const error = document.querySelector('.composer__error')?.textContent;
    if (error) throw 'the upload failed: ' + error;
    if (performance.now() - t0 > 85000) throw 'the upload did not end';
    await new Promise((r) => setTimeout(r, 2));
  }
} finally {
  console.info = info;
}
return [performance.now() - t0, lines.find((l) => l.includes(`"${args[1]}"`)) ?? ''];"""

BRIDGE_UPLOAD = MAKE_BYTES + """
const t0 = performance.now();
const key = await api.invoke('upload_media_chunked', bytes, {headers: {
  'x-container': String(args[1]), 'x-media-kind': 'document', 'x-filename': 'bridge.bin'}});
return [performance.now() - t0, key];"""

BRIDGE_REFUSED = MAKE_BYTES + """
const t0 = performance.now();
try {
  const key = await api.invoke('upload_media_chunked', bytes, {headers: {
    'x-container': String(args[1]), 'x-media-kind': 'document', 'x-filename': 'too-big.bin'}});
  return [performance.now() - t0, key, null];
} catch (error) {
  return [performance.now() - t0, null, String(error)];
}"""

BRIDGE_DOWNLOAD = """
const t0 = performance.now();
try {
  const bytes = await api.invoke('download_media', {container_tenant_id: args[0], storage_ref: args[1]});
  return [performance.now() - t0, bytes.length, null];
} catch (error) {
  return [performance.now() - t0, 0, String(error)];
}"""


# Times every keydown in a composer's text area: from the event (a listener in the capture phase,
# so before the page's own) to the next frame drawn after it (an animation frame and a task after
# it, so that the frame's layout and paint are in).
TYPING_PROBE = """
if (window.__typing) return window.__typing.seq;
window.__typing = {seq: 0, last: null};
document.addEventListener('keydown', (event) => {
  if (!event.target.matches?.('.composer textarea')) return;
  const t0 = performance.now();
  const seq = ++window.__typing.seq;
  window.__typing.last = new Promise((resolve) =>
    requestAnimationFrame(() => setTimeout(() => resolve([seq, performance.now() - t0]), 0)));
}, true);
return 0;"""

TYPING_RESULT = """
const deadline = performance.now() + 30000;
while (window.__typing.seq < args[0]) {
  if (performance.now() > deadline) throw 'no keydown came';
  await new Promise((r) => setTimeout(r, 1));
}
const [, ms] = await window.__typing.last;
return [ms, document.querySelector('.composer textarea').value];"""

# A key as the page would get it from a keyboard, for when WebDriver's keys do not reach the field.
SYNTHETIC_TYPE = """
const area = document.querySelector('.composer textarea');
area.focus();
area.dispatchEvent(new KeyboardEvent('keydown', {key: args[0], bubbles: true, cancelable: true}));
area.value += args[0];
area.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText', data: args[0]}));
return null;"""

CLEAR_COMPOSER = """
const area = document.querySelector('.composer textarea');
area.value = '';
area.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'deleteContentBackward'}));
return null;"""

# Fills the login form and sends it; answers the milliseconds from the press to the chat list's
# rows on the screen (two frames after), and the longest gap between two frames from the press
# until the first chat's feed shows: how long the window stood frozen at worst.
LOGIN_TIMED = """
const set = (el, v) => { el.value = v; el.dispatchEvent(new Event('input', {bubbles: true})); };
const t0 = performance.now();
let prev = t0, worst = 0, shownAt = null, frames = 0;
await new Promise((resolve, reject) => {
  const tick = (now) => {
    now = Math.max(now, performance.now());
    worst = Math.max(worst, now - prev);
    prev = now;
    if (shownAt === null && document.querySelector('.chatlist__list .row')) shownAt = now;
    if (shownAt !== null && ++frames > 2 && document.querySelector('.row--active')
        && document.querySelector('.chatview__feed .bub')) return resolve();
    if (now - t0 > 120000) return reject('the main screen did not come');
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  set(document.querySelector('.k-field__control'), args[0]);
  set(document.querySelector('input.pass'), args[1]);
  document.querySelector('form.card button[type=submit]').click();
});
return [shownAt - t0, worst];"""


def type_composer(s, rounds, mode):
    """Per-key times of TYPED typed `rounds` times into the open chat's composer (cleared between,
    never sent), and the mode the keys went in by."""
    seq = run(s, TYPING_PROBE)
    field = element(s, ".composer textarea")
    samples = []
    for r in range(rounds + 1):
        for i, ch in enumerate(TYPED):
            if mode == "webdriver":
                s.d.call("POST", f"{s.s}/element/{field}/value", {"text": ch})
            else:
                s.sync(SYNTHETIC_TYPE, ch)
            seq += 1
            ms, value = run(s, TYPING_RESULT, seq)
            if value != TYPED[:i + 1]:
                if mode == "webdriver":
                    print(f"page_bench: WebDriver's keys gave {value!r} in the composer; typing by events instead",
                          flush=True)
                    s.sync(CLEAR_COMPOSER)
                    return type_composer(s, rounds, "synthetic")
                raise RuntimeError(f"the composer holds {value!r}, not {TYPED[:i + 1]!r}")
            if r > 0:
                samples.append(ms)
        s.sync(CLEAR_COMPOSER)
    return samples, mode


def timed_login(s):
    s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'", "the login screen")
    return run(s, LOGIN_TIMED, "anna", "anna-pass")


def log_out(s):
    s.sync("document.querySelector('.rail__btn--logout').click(); return null;")


def logins(s, rounds):
    """The first display of the chat list, logged out and in again `rounds` times after the
    session's first login (made by the caller): [ms to the rows], [longest frame gap]."""
    shown, worst = [], []
    for _ in range(rounds):
        log_out(s)
        ms, gap = timed_login(s)
        shown.append(ms)
        worst.append(gap)
    return shown, worst


def open_short(s, rounds):
    """The chat of 3 opened from the group of 3, `rounds` times after a warm-up."""
    samples = []
    for r in range(rounds + 1):
        run(s, OPEN, OTHER_CHAT, OTHER_COUNT)
        _, ms, _ = run(s, OPEN, SHORT_CHAT, SHORT_COUNT)
        if r > 0:
            samples.append(ms)
    return samples


def list_only(driver, binary, rounds, out, key):
    """A run against a peer of the demo's few chats (`key` "few") or of MANY_CHATS more ("many"):
    the first display after login, opening the chat of 3, the search and typing in the composer."""
    s = Session(driver, binary)
    try:
        first_ms, first_gap = timed_login(s)
        chats = run(s, CHAT_IDS)
        search_work = run(s, PAGE_WORK, 4 * rounds, WORD, "search")
        words = type_word(s, chats, rounds, out.get("mode", "webdriver"))
        opened = open_short(s, rounds)
        typing_work = run(s, PAGE_WORK, rounds, TYPED, "composer")
        typed = type_composer(s, rounds, out.get("typing_mode", "webdriver"))[0]
        idle = [run(s, TWO_FRAMES) for _ in range(2 * rounds)]
        shown, worst = logins(s, min(rounds, 5))
        out[key] = {"n": len(chats), "search": words[0], "open": opened, "typing": typed, "idle": idle,
                    "search_work": search_work, "typing_work": typing_work,
                    "login": ([first_ms], [first_gap], shown, worst)}
    finally:
        s.end()


def row(what, samples, reference=None, unit="ms"):
    """One printed row: median and p90 of the samples, with the reference's beside them."""
    def stats(values):
        ordered = sorted(values)
        p90 = ordered[min(len(ordered) - 1, max(0, -(-9 * len(ordered) // 10) - 1))]
        return f"median {statistics.median(ordered):8.1f} {unit}, p90 {p90:8.1f} {unit} (n={len(ordered)})"
    line = f"{what:58} {stats(samples)}"
    if reference:
        name, values = reference
        line += f"   | {name}: {stats(values)}   ratio {statistics.median(samples) / statistics.median(values):.2f}"
    print(line, flush=True)


def page_work_rows(where, key, main_n, out, many, few):
    """The page's own work per key in `where` (PAGE_WORK) with the two long lists, beside the few:
    means, since the page's clock counts whole milliseconds."""
    mean = statistics.fmean
    for n, (work, drawing) in ((main_n, out[key]), (many["n"], many[key])):
        ref_work, ref_drawing = few[key]
        print(f"  the page's own work per key in the {where}, {n} chats listed: handled and laid out"
              f" mean {mean(work):.2f} ms, the frame's drawing after it {mean(drawing):.2f} ms (n={len(work)})"
              f"   | {few['n']} chats listed: {mean(ref_work):.2f} ms, {mean(ref_drawing):.2f} ms"
              f"   sum ratio {(mean(work) + mean(drawing)) / (mean(ref_work) + mean(ref_drawing)):.2f}", flush=True)


def element(s, css):
    return next(iter(s.d.call("POST", f"{s.s}/element", {"using": "css selector", "value": css}).values()))


def log_in(s):
    s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'", "the login screen")
    s.sync(FILL, "anna", "anna-pass")
    return s.holds("return !!document.querySelector('.row--active') && !!document.querySelector('.bub')", 120)


def run(s, script, *args):
    got = s.run(script, *args)
    if "ok" not in got:
        raise RuntimeError(f"the page threw: {got}")
    return got["ok"]


def expected_rows(chats, text):
    needle = text.strip().lower()
    return sum(1 for _, title, snippet in chats if needle in (title or "").lower() or needle in (snippet or "").lower())


def type_word(s, chats, rounds, mode):
    """Per-keystroke times of WORD typed `rounds` times (the field cleared between), and the mode
    the keys went in by ("webdriver" or, when its keys did not reach the field, "synthetic")."""
    seq = run(s, SEARCH_PROBE)
    field = element(s, ".chatlist__input")
    samples = []
    for r in range(rounds + 1):
        for i, ch in enumerate(WORD):
            s.sync("window.__search.expect = arguments[0]; return null;", expected_rows(chats, WORD[:i + 1]))
            if mode == "webdriver":
                s.d.call("POST", f"{s.s}/element/{field}/value", {"text": ch})
            else:
                s.sync(SYNTHETIC_KEY, ch)
            seq += 1
            ms, value = run(s, SEARCH_RESULT, seq)
            if value != WORD[:i + 1]:
                if mode == "webdriver":
                    print(f"page_bench: WebDriver's keys gave {value!r}; typing by input events instead", flush=True)
                    s.sync(CLEAR_SEARCH)
                    s.holds(SHOWN_ROWS + f"return shownRows() === {len(chats)};")
                    return type_word(s, chats, rounds, "synthetic")
                raise RuntimeError(f"the field holds {value!r}, not {WORD[:i + 1]!r}")
            if r > 0:
                samples.append(ms)
        s.sync("window.__search.expect = arguments[0]; return null;", len(chats))
        s.sync(CLEAR_SEARCH)
        seq += 1
        run(s, SEARCH_RESULT, seq)
    return samples, mode


def whole(driver, binary, rounds, downloads, out):
    s = Session(driver, binary)
    try:
        if not log_in(s):
            raise RuntimeError("the login did not reach the main screen")
        chats = run(s, CHAT_IDS)
        ids = {title: cid for cid, title, _ in chats}

        opened = {LONG_CHAT: [], SHORT_CHAT: []}
        in_dom = {LONG_CHAT: [], SHORT_CHAT: []}
        all_in = {LONG_CHAT: [], SHORT_CHAT: []}
        bridged = {LONG_CHAT: [], SHORT_CHAT: []}
        idle_frames = []
        # Each chat is opened from the other, the first time from the chat with Boris.
        if not s.sync(f"return !!document.querySelector('.chatview[aria-label=\"Чат: {SHORT_CHAT}\"]');"):
            run(s, OPEN, SHORT_CHAT, SHORT_COUNT)
        for r in range(rounds + 1):
            for title, count in ((LONG_CHAT, LONG_COUNT), (SHORT_CHAT, SHORT_COUNT)):
                dom_ms, ms, all_ms = run(s, OPEN, title, count)
                bridge_ms, got = run(s, BRIDGE_OPEN, ids[title])
                if got != count:
                    raise RuntimeError(f"open_chat of {title} gave {got} messages, not {count}")
                frames_ms = run(s, TWO_FRAMES)
                if r > 0:
                    opened[title].append(ms)
                    in_dom[title].append(dom_ms)
                    all_in[title].append(all_ms)
                    bridged[title].append(bridge_ms)
                    idle_frames.append(frames_ms)
        out["open"] = opened, in_dom, bridged, idle_frames, all_in

        # The page's own work first: the keystroke timings leave listeners of theirs behind.
        out["search_work"] = run(s, PAGE_WORK, 4 * rounds, WORD, "search")
        out["main"] = (len(chats), *type_word(s, chats, rounds, "webdriver"))
        out["mode"] = out["main"][2]

        # Typing in the chat of 3 (open since the rounds above), then the chat of the huge message
        # opened from it and back, alternately, and typing in that one.
        out["typing_work"] = run(s, PAGE_WORK, rounds, TYPED, "composer")
        out["typing"], out["typing_mode"] = type_composer(s, rounds, "webdriver")
        huge_open, short_open, huge_bridge = [], [], []
        for r in range(rounds + 1):
            _, huge_ms, _ = run(s, OPEN, HUGE_CHAT, HUGE_COUNT)
            bridge_ms, got = run(s, BRIDGE_OPEN, ids[HUGE_CHAT])
            if got != HUGE_COUNT:
                raise RuntimeError(f"open_chat of {HUGE_CHAT} gave {got} messages, not {HUGE_COUNT}")
            _, short_ms, _ = run(s, OPEN, SHORT_CHAT, SHORT_COUNT)
            if r > 0:
                huge_open.append(huge_ms)
                short_open.append(short_ms)
                huge_bridge.append(bridge_ms)
        run(s, OPEN, HUGE_CHAT, HUGE_COUNT)
        drawn = s.sync("return [Math.max(...[...document.querySelectorAll('.bub__text')].map((e) => e.textContent.length)),"
                       " document.querySelector('.bub__more')?.textContent ?? null];")
        huge_typing, _ = type_composer(s, rounds, out["typing_mode"])
        out["huge"] = huge_open, short_open, huge_bridge, huge_typing, drawn
        # "Показать полностью", the chat opened anew (the message cut again) each round.
        idle_gaps, reveal_gaps, reveal_longest, reveal_frames = [], [], [], []
        for r in range(REVEAL_ROUNDS + 1):
            run(s, OPEN, SHORT_CHAT, SHORT_COUNT)
            run(s, OPEN, HUGE_CHAT, HUGE_COUNT)
            if not s.holds("return !!document.querySelector('.bub__more');"):
                raise RuntimeError("the huge message is not cut")
            idle, gaps = run(s, REVEAL, 30, HUGE_CHARS)
            if r > 0:
                idle_gaps += idle
                reveal_gaps += gaps
                reveal_longest.append(max(gaps, default=0.0))
                reveal_frames.append(len(gaps) + 1)
        out["reveal"] = idle_gaps, reveal_gaps, reveal_longest, reveal_frames
        run(s, OPEN, SHORT_CHAT, SHORT_COUNT)

        # Anna's chat with Boris is open (the open rounds end on it).
        picked, bridge_up, read_part, upload_part = [], [], [], []
        chat = ids[SHORT_CHAT]
        for r in range(rounds + 1):
            if s.sync("return !!document.querySelector('.composer__chip');"):
                s.sync("document.querySelector('.composer__chip .composer__tool[aria-label=\"Убрать вложение\"]')"
                       ".click(); return null;")
                if not s.holds("return !document.querySelector('.composer__chip');"):
                    raise RuntimeError("the chip did not go")
            ms, line = run(s, PICK, UPLOAD_SIZE, f"doc-{r}.bin")
            parts = re.search(r"сериализация=(\d+)мс upload=(\d+)мс", line)
            if not parts:
                raise RuntimeError(f"the composer's line of the upload: {line!r}")
            bridge_ms, key = run(s, BRIDGE_UPLOAD, UPLOAD_SIZE, chat)
            if not isinstance(key, int):
                raise RuntimeError(f"upload_media_chunked answered {key!r}")
            if r > 0:
                picked.append(ms)
                bridge_up.append(bridge_ms)
                read_part.append(float(parts.group(1)))
                upload_part.append(float(parts.group(2)))
        out["upload"] = picked, bridge_up, read_part, upload_part
        out["too_big"] = run(s, BRIDGE_REFUSED, TOO_BIG, chat)

        # The largest downloadable document, sent once and fetched every round.
        s.sync("document.querySelector('.composer__chip .composer__tool[aria-label=\"Убрать вложение\"]')"
               ".click(); return null;")
        s.holds("return !document.querySelector('.composer__chip');")
        bubbles = s.sync("return document.querySelectorAll('.chatview__feed .bub[data-mid]').length;")
        run(s, PICK, DOWNLOAD_SIZE, "largest.bin")
        s.sync("document.querySelector('.composer__send').click(); return null;")
        if not s.holds(f"return document.querySelectorAll('.chatview__feed .bub[data-mid]').length === {bubbles + 1};"):
            raise RuntimeError("the document's message did not come")
        mid = s.sync("return [...document.querySelectorAll('.chatview__feed .bub[data-mid]')].at(-1).dataset.mid;")
        ref = next(m["attachments"][0]["full_ref"] for m in run(s, "return await api.invoke('open_chat',"
                                                                   " {container_tenant_id: args[0], limit: 5});", chat)
                   if str(m["message_id"]) == mid)
        get = f'.bub[data-mid="{mid}"] .att-doc__get'
        saved = os.path.join(downloads, "largest.bin")
        clicked, bridge_down = [], []
        for r in range(rounds + 1):
            if not s.holds(f"return !document.querySelector('{get}').disabled;"):
                raise RuntimeError("the download button stays busy")
            started = time.monotonic()
            s.sync(f"document.querySelector('{get}').click(); return null;")
            if not poll(lambda: os.path.isfile(saved), seconds=120, interval=0.005):
                raise RuntimeError(f"the download was not saved: {os.listdir(downloads)}")
            took = (time.monotonic() - started) * 1000
            size = os.path.getsize(saved)
            os.remove(saved)
            if size != DOWNLOAD_SIZE:
                raise RuntimeError(f"the download saved {size} bytes, not {DOWNLOAD_SIZE}")
            bridge_ms, got, error = run(s, BRIDGE_DOWNLOAD, chat, ref)
            if error or got != DOWNLOAD_SIZE:
                raise RuntimeError(f"download_media gave {got} bytes: {error}")
            if r > 0:
                clicked.append(took)
                bridge_down.append(bridge_ms)
        out["download"] = clicked, bridge_down
    finally:
        s.end()


def drive(env, step, *args):
    driver_proc, d = start_driver(env)
    try:
        step(d, *args)
    finally:
        stop_driver(driver_proc)


def measure(binary, peer, session_bench, rounds, out):
    with tempfile.TemporaryDirectory(prefix="korvenna-bench-downloads-") as downloads:
        with running_peer(peer, ("--demo-chats", "1000", "--demo-messages", str(LONG_COUNT),
                                 "--demo-huge", str(HUGE_CHARS))) as started:
            if not started:
                raise RuntimeError("the peer did not start")
            env, port, key = started
            drive(dict(env, XDG_DOWNLOAD_DIR=downloads), whole, binary, rounds, downloads, out)
            # The session's own, against the same peer, once the program has ended.
            out["session"] = subprocess.run([session_bench, "--server", f"127.0.0.1:{port}", key,
                                             str(UPLOAD_SIZE), str(DOWNLOAD_SIZE), str(rounds)],
                                            capture_output=True, text=True)
        with running_peer(peer) as started:
            if not started:
                raise RuntimeError("the peer did not start")
            drive(started[0], list_only, binary, rounds, out, "few")
        with running_peer(peer, ("--demo-chats", str(MANY_CHATS))) as started:
            if not started:
                raise RuntimeError("the peer did not start")
            drive(started[0], list_only, binary, rounds, out, "many")


def main():
    if len(sys.argv) not in (4, 5) or (len(sys.argv) == 5 and not sys.argv[4].isdigit()):
        print("usage: page_bench.py <korvenna_test_shell> <korvenna_peer> <media_session_bench> [rounds]",
              file=sys.stderr)
        return 2
    binary, peer, session_bench = sys.argv[1:4]
    rounds = int(sys.argv[4]) if len(sys.argv) == 5 else 10
    if rounds < 1:
        print("page_bench: rounds must be 1 or more", file=sys.stderr)
        return 2
    cores = sorted(os.sched_getaffinity(0))
    print(f"page_bench: {rounds} rounds after a warm-up; cores {cores[0]}-{cores[-1]}; load average"
          f" {' '.join(f'{x:.1f}' for x in os.getloadavg())} at the start", flush=True)

    out = {}
    try:
        measure(binary, peer, session_bench, rounds, out)
    except (RuntimeError, OSError) as e:
        print(f"page_bench: {e}", file=sys.stderr)
        return 1
    session = out["session"]
    sys.stdout.write(session.stdout)
    if session.returncode != 0:
        print(f"page_bench: media_session_bench failed ({session.returncode}): {session.stderr}", file=sys.stderr)
        return 1
    session_ms = {}
    for name in ("upload_chunked", "fetch_media"):
        m = re.search(rf"^{name} \d+ B: median ([\d.]+) ms", session.stdout, re.M)
        session_ms[name] = float(m.group(1))
    opened, in_dom, bridged, idle_frames, all_in = out["open"]
    print(f"page_bench: load average {' '.join(f'{x:.1f}' for x in os.getloadavg())} at the end", flush=True)
    main_n, main_search, mode = out["main"]
    few, many = out["few"], out["many"]
    few_n, many_n = few["n"], many["n"]
    row(f"open the chat of {LONG_COUNT} messages, click to the feed drawn", opened[LONG_CHAT],
        (f"the chat of {SHORT_COUNT}", opened[SHORT_CHAT]))
    row("  of it, click to the bubbles in view in the DOM", in_dom[LONG_CHAT],
        (f"the chat of {SHORT_COUNT}", in_dom[SHORT_CHAT]))
    row(f"  click to all {LONG_COUNT} bubbles in the DOM", all_in[LONG_CHAT],
        (f"the chat of {SHORT_COUNT}", all_in[SHORT_CHAT]))
    row(f"  open_chat through the bridge, {LONG_COUNT} messages", bridged[LONG_CHAT],
        (f"{SHORT_COUNT} messages", bridged[SHORT_CHAT]))
    row(f"  the same, {main_n} chats listed", opened[LONG_CHAT],
        (f"the chat of {SHORT_COUNT}, {few_n} chats listed", few["open"]))
    row(f"  the chat of {SHORT_COUNT}, {main_n} chats listed", opened[SHORT_CHAT],
        (f"{few_n} chats listed", few["open"]))
    row(f"  the chat of {SHORT_COUNT}, {many_n} chats listed", many["open"], (f"{few_n} chats listed", few["open"]))
    row(f"  two animation frames, nothing changed, {main_n} chats listed", idle_frames,
        (f"{few_n} chats listed", few["idle"]))
    row(f"  the same, {many_n} chats listed", many["idle"], (f"{few_n} chats listed", few["idle"]))
    row(f"search, '{WORD}' typed over {main_n} chats, per key", main_search, (f"over {few_n} chats", few["search"]))
    row(f"  over {many_n} chats", many["search"], (f"over {few_n} chats", few["search"]))
    print(f"  (keys given by {'WebDriver' if mode == 'webdriver' else 'input events in the page'})")
    page_work_rows("search", "search_work", main_n, out, many, few)
    row(f"typing in the composer, keydown to the frame drawn, {main_n} chats listed", out["typing"],
        (f"{few_n} chats listed", few["typing"]))
    row(f"  {many_n} chats listed", many["typing"], (f"{few_n} chats listed", few["typing"]))
    print(f"  (keys given by {'WebDriver' if out['typing_mode'] == 'webdriver' else 'key and input events in the page'})")
    page_work_rows("composer", "typing_work", main_n, out, many, few)
    huge_open, short_open, huge_bridge, huge_typing, drawn = out["huge"]
    row(f"open the chat of a message of {HUGE_CHARS} characters", huge_open,
        (f"the chat of {SHORT_COUNT}, same run", short_open))
    row("  open_chat through the bridge, that chat", huge_bridge, (f"the chat of {SHORT_COUNT}", bridged[SHORT_CHAT]))
    own = re.search(r"^open_chat of the chat of a (\d+)-byte message: median ([\d.]+) ms", session.stdout, re.M)
    if own:
        print(f"  the session's own open_chat of that chat ({own.group(1)} bytes of text), same peer, same run:"
              f" median {float(own.group(2)):.1f} ms; the page's opening to it"
              f" {statistics.median(huge_open) / float(own.group(2)):.2f}", flush=True)
    row("  typing in its composer, keydown to the frame drawn", huge_typing,
        (f"in the chat of {SHORT_COUNT}", out["typing"]))
    print(f"  (the longest text drawn in that feed: {drawn[0]} characters; its control: {drawn[1]!r})")
    idle_gaps, reveal_gaps, reveal_longest, reveal_frames = out["reveal"]
    row("  \"Показать полностью\" on it, the gaps between frames, click to the whole text", reveal_gaps,
        ("the same page at rest before the click", idle_gaps))
    print(f"  of it: frames per reveal {', '.join(map(str, reveal_frames))}; the longest gap of each reveal"
          f" {', '.join(f'{g:.1f}' for g in reveal_longest)} ms, at rest {max(idle_gaps):.1f} ms;"
          f" target no frame of {REVEAL_TARGET_MS} ms or more:"
          f" {'met' if max(reveal_longest) < REVEAL_TARGET_MS else 'missed'}", flush=True)
    for n, runs in ((few_n, few["login"]), (many_n, many["login"])):
        first_ms, first_gap, shown, worst = runs
        print(f"first display of the chat list after login, {n} chats listed: the first login {first_ms[0]:.1f} ms,"
              f" longest frame {first_gap[0]:.1f} ms", flush=True)
    row(f"  logged in again, {many_n} chats, press to the rows", many["login"][2],
        (f"{few_n} chats", few["login"][2]))
    row(f"  the longest frame from the press to the first feed, {many_n} chats", many["login"][3],
        (f"{few_n} chats", few["login"][3]))
    picked, bridge_up, read_part, upload_part = out["upload"]
    row(f"upload of {UPLOAD_SIZE} B picked in the page, change to chip ready", picked,
        ("upload_media_chunked through the bridge", bridge_up))
    row("  of it, the composer reading the file", read_part)
    row("  of it, the composer's upload_media_chunked", upload_part, ("called directly", bridge_up))
    print(f"  the session's own upload_chunked, same size, same run: median {session_ms['upload_chunked']:.1f} ms;"
          f" the page's ratio to it {statistics.median(picked) / session_ms['upload_chunked']:.2f}")
    clicked, bridge_down = out["download"]
    row(f"download of {DOWNLOAD_SIZE} B, click to file saved", clicked,
        ("download_media through the bridge", bridge_down))
    print(f"  the session's own fetch_media, same size, same run: median {session_ms['fetch_media']:.1f} ms;"
          f" the page's ratio to it {statistics.median(clicked) / session_ms['fetch_media']:.2f}")
    too_big = out["too_big"]
    print(f"  a {TOO_BIG} B document offered to the bridge's upload_media_chunked: "
          + (f"uploaded as {too_big[1]}" if not too_big[2] else f"refused after {too_big[0]:.0f} ms: {too_big[2]}"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
