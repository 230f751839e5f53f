#!/usr/bin/env python3
"""Drives the program's window through WebKitWebDriver (the program's --automation switch).

    window_check.py <korvenna> <korvenna_test_shell> <artifact folder>

The shipped program: the page comes from the embedded table only and shows the login screen;
commands answer through the page adapter's global API (a result, and failures as plain strings);
media answers 503 while there is no session; the window is 1100 x 760, at least 800 x 600, without
a frame; a screenshot goes to the artifact folder. The test build (the same program with two
test-only commands): JSON arguments and a raw Uint8Array body with headers reach the dispatcher
byte for byte, and an event from the shell reaches a listener, and no longer after unlisten.
"""
import json
import os
import sys

from korvenna_gui import (Session, check, failures, invoke_outcome, poll, report, save_screenshot, start_driver,
                          stop_driver, x_windows, xprop)


def shipped_program(driver, binary, artifacts):
    s = Session(driver, binary)
    try:
        s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
                   "the login screen")
        check(driver.call("GET", f"{s.s}/title") == "Корвенна", "title")
        url = driver.call("GET", f"{s.s}/url")
        check(url == "korvenna://localhost/index.html", f"url {url}")
        # WebKit keeps no resource timing for a custom scheme: the page's own references tell.
        loaded = s.sync("return [...document.querySelectorAll('script[src], link[href], img[src]')]"
                        ".map(e => e.src || e.href)")
        check(all(n.startswith("korvenna://localhost/") for n in loaded), f"a resource from elsewhere: {loaded}")
        kinds = {n.rsplit(".", 1)[-1] for n in loaded}
        check({"js", "css", "png"} <= kinds, f"script, style and logo referenced: {loaded}")
        rules = s.sync("return [...document.styleSheets].map(x => [x.href, x.cssRules.length])")
        check(any(href and href.endswith(".css") and n > 10 for href, n in rules), f"style sheet applied: {rules}")
        check(s.sync("return document.querySelector('.card__logo').naturalWidth") > 0, "logo decoded")

        ok = lambda v: {"ok": v}
        fail = lambda t: {"thrown": t, "type": "string"}
        cases = [
            ("core_version", {}, ok("0.1.12")),
            ("core_version", {"anything": [1, 2.5, None]}, ok("0.1.12")),
            ("load_login", {}, ok(None)),
            ("save_login", {}, fail("invalid argument `data` of command `save_login`: missing required key `data`")),
            ("save_login", {"data": 5},
             fail("invalid argument `data` of command `save_login`: invalid type: integer `5`, expected a string")),
            ("clear_login", {}, ok(None)),
            ("no_such_command", {}, fail("unknown command `no_such_command`")),
            ("Core_version", {}, fail("unknown command `Core_version`")),
            ("logout", {}, ok(None)),
            ("connect_and_login", {"login_kind": "PHONE", "login": "x", "password": "y", "contour": ""},
             fail("неизвестный вид входа: «PHONE» (ожидалось Phone/Email/Nickname)")),
            # Session commands read their arguments, then want a login.
            ("list_chats", {}, fail("нет соединения с сервером: сначала выполните вход")),
            ("open_chat", {"container_tenant_id": 1, "limit": -1},
             fail("invalid argument `limit` of command `open_chat`: invalid value: integer `-1`, expected u32")),
            ("upload_media_chunked", {"x-container": "5"}, fail("ожидались сырые байты (ArrayBuffer)")),
        ]
        for name, args, expected in cases:
            got = invoke_outcome(s, name, args)
            check(got == expected, f"invoke {name} {args}: {got!r}, expected {expected!r}")
        raw = s.run("return await api.invoke('core_version', new Uint8Array([0, 1, 255]),"
                    " {headers: {'x-container': '5'}});")
        check(raw == {"ok": "0.1.12"}, f"core_version with a raw body: {raw}")
        # The upload's headers travel with the raw body and are read before the session is looked up.
        for headers, expected in [({"x-container": "0x10", "x-media-kind": "file", "x-filename": ""},
                                   "нет/битый заголовок x-container"),
                                  ({"x-container": "-0", "x-filename": "a.bin"}, "нет заголовка x-media-kind"),
                                  ({"x-container": "+5", "x-media-kind": "", "x-filename": ""},
                                   "нет соединения с сервером: сначала выполните вход")]:
            got = s.run("return await api.invoke('upload_media_chunked', new Uint8Array([0, 1, 255]),"
                        f" {{headers: {json.dumps(headers)}}});")
            check(got == {"thrown": expected, "type": "string"}, f"upload_media_chunked {headers}: {got!r}")
        media = s.run("const r = await fetch(api.mediaBase() + 'm?c=1&r=' + encodeURIComponent('a/b'));"
                      " return [r.status, (await r.arrayBuffer()).byteLength];")
        check(media == {"ok": [503, 0]}, f"media before any session: {media}")
        s.sync("localStorage.setItem('korvenna.check', 'kept'); return null;")

        rect = driver.call("GET", f"{s.s}/window/rect")
        check((rect["width"], rect["height"]) == (1100, 760), f"window rect {rect}")
        windows = poll(lambda: x_windows("Корвенна"), seconds=30)
        if check(len(windows) >= 1, "no X window titled Корвенна"):
            w = windows[0]
            # The window manager sets the frame's extents once it has taken the window on, which on a
            # busy machine can be after the page is up ("not found" until then).
            def frame_extents():
                value = xprop(w, "_NET_FRAME_EXTENTS")
                return value if "=" in value else ""
            extents = poll(frame_extents, seconds=30)
            check(extents.endswith("= 0, 0, 0, 0"), f"a native frame: _NET_FRAME_EXTENTS {extents or 'never set'}")
            hints = xprop(w, "WM_NORMAL_HINTS")
            check("minimum size: 800 by 600" in hints, f"minimum size: {hints}")
            wm_class = xprop(w, "WM_CLASS")
            check('"app.korvenna.desktop"' in wm_class, f"program name: {wm_class}")
        save_screenshot(driver, s, artifacts, "korvenna-window.png")
    finally:
        s.end()
    data_home = os.environ.get("XDG_DATA_HOME", os.path.expanduser("~/.local/share"))
    check(os.path.isdir(os.path.join(data_home, "app.korvenna.desktop")),
          f"WebKit's storage is not under {data_home}/app.korvenna.desktop: {os.listdir(data_home) if os.path.isdir(data_home) else 'none'}")


def state_file():
    config = os.environ.get("XDG_CONFIG_HOME", os.path.expanduser("~/.config"))
    return os.path.join(config, "app.korvenna.desktop", ".window-state.json")


# Closing the window only hides or minimises it, so the file is written by the tray's quit (the
# tray check covers that); a record written by hand decides the next window's geometry.
def window_state(driver, binary):
    path = state_file()
    record = {"width": 900, "height": 650, "x": 40, "y": 30, "prev_x": 40, "prev_y": 30,
              "maximized": False, "visible": True, "decorated": False, "fullscreen": False}
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"main": record}, f)
    s = Session(driver, binary)
    try:
        s.wait_for("return !!document.querySelector('.card__title')", "the page")
        rect = driver.call("GET", f"{s.s}/window/rect")
        print(f"window_check: restored window rect {rect}", file=sys.stderr)
        check((rect["width"], rect["height"], rect["x"], rect["y"]) == (900, 650, 40, 30),
              f"restored window rect {rect}")
    finally:
        s.end()


def test_build(driver, binary):
    s = Session(driver, binary)
    try:
        s.wait_for("return !!window.__korvennaShell && !!document.querySelector('.card__title')", "the page")
        args = {"text": "Привет, «мир» \"q\" \\ \u0001 \u2028 😀", "n": -9007199254740991,
                "bytes": [0, 1, 127, 128, 255], "items": [{"upload_id": 7}, [8, "LK"], [9, None],
                                                         {"blurhash": "x", "upload_id": -1, "extra": 1}],
                "unknown": {"deep": [1, 2]}}
        got = invoke_outcome(s, "test_echo", args)
        expected = {"ok": {"raw": False, "text": args["text"], "n": args["n"], "bytes": args["bytes"],
                           "items": [[7, None], [8, "LK"], [9, None], [-1, "x"]]}}
        check(got == expected, f"JSON arguments: {got!r}")
        got = invoke_outcome(s, "test_echo", {**args, "n": "5"})
        check(got == {"thrown": "invalid argument `n` of command `test_echo`: invalid type: string \"5\", expected i64",
                      "type": "string"}, f"a quoted number is refused with a plain string: {got!r}")

        size = 300000
        body = bytes((i * 7 + 3) & 255 for i in range(size))
        got = s.run("const n = args[0]; const b = new Uint8Array(n);"
                    " for (let i = 0; i < n; i++) b[i] = (i * 7 + 3) & 255;"
                    " return await api.invoke('test_echo', b, {headers: {'x-container': '-42',"
                    " 'x-media-kind': 'image', 'x-filename': 'photo 1.jpg'}});", size)
        value = got.get("ok") or {}
        check(value.get("raw") is True and value.get("hex") == body.hex(),
              f"raw body: {str(got)[:200]}")
        headers = value.get("headers", {})
        for name, want in [("x-container", "-42"), ("x-media-kind", "image"), ("x-filename", "photo%201.jpg"),
                           ("content-type", "application/octet-stream")]:
            check(headers.get(name) == want, f"header {name}: {headers.get(name)!r}")
        got = s.run("return await api.invoke('test_echo', new Uint8Array([]), {headers: {'x-container': '1',"
                    " 'x-filename': 'фото.jpg'}});")
        value = got.get("ok") or {}
        # A file name goes as percent-encoded UTF-8, so any script passes the ASCII-only header.
        check(value.get("hex") == "" and value.get("headers", {}).get("x-filename") == "%D1%84%D0%BE%D1%82%D0%BE.jpg",
              f"empty body, non-ASCII file name percent-encoded: {got}")

        p1 = {"kind": "MessageAppended", "text": "</script><script>alert(1)</script> \u2028 ' \" \\ ${x} `", "n": -1}
        p2 = {"seq": 2, "list": [], "nested": {"u": "\u0001"}}
        got = s.run("""
            const seen = [], kept = [];
            const off = await api.listen('push', e => seen.push(e));
            await api.listen('push', e => kept.push(e));
            const until = async (f) => { for (let i = 0; i < 300 && !f(); i++) await new Promise(r => setTimeout(r, 20)); };
            await api.invoke('test_emit', {name: 'push', payload: JSON.stringify(args[0])});
            await until(() => kept.length >= 1);
            off();
            await api.invoke('test_emit', {name: 'push', payload: JSON.stringify(args[1])});
            await until(() => kept.length >= 2);
            return {seen, kept};""", p1, p2)
        expected = {"ok": {"seen": [{"event": "push", "payload": p1}],
                           "kept": [{"event": "push", "payload": p1}, {"event": "push", "payload": p2}]}}
        check(got == expected, f"events: {got!r}")
    finally:
        s.end()


def main():
    korvenna, test_shell, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    driver_proc, d = start_driver()
    try:
        for step, binary in [(shipped_program, korvenna), (window_state, korvenna), (test_build, test_shell)]:
            try:
                if step is shipped_program:
                    step(d, binary, artifacts)
                else:
                    step(d, binary)
            except Exception as e:  # a driver failure is a test failure, reported as such
                failures.append(f"{step.__name__}: driver: {e}")
    finally:
        stop_driver(driver_proc)
    return report("window_check")


if __name__ == "__main__":
    sys.exit(main())
