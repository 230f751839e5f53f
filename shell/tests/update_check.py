#!/usr/bin/env python3
"""The update check of the test build against the test peer's update server, in the real shell.

    update_check.py <korvenna_test_shell> <korvenna_peer> <artifact folder>

The peer serves the update files of a folder of the check's own on its messenger port (ALPN
"http/1.1"). With a newer version published, logging in shows the update banner with
"Доступно обновление", the published and the running version; with the running version published,
a second start logs in and no banner shows, while the check itself answers that nothing is
available. Screenshots of both go to the artifact folder.
"""
import os
import sys
import tempfile

from korvenna_gui import UPDATE_BANNER, Session, check, drive, log_in, report, running_peer, save_screenshot

MANIFEST = os.path.join("update", "version-linux.txt")


def publish(folder, text):
    with open(os.path.join(folder, MANIFEST), "w", encoding="utf-8") as f:
        f.write(text)


def newer_then_current(driver, binary, folder, artifacts):
    publish(folder, "0.1.13\n2026-12-01\n")
    s = Session(driver, binary)
    try:
        if log_in(s) and s.wait_for("return !!document.querySelector('.upd')", "the update banner"):
            got = s.sync(UPDATE_BANNER)
            check(got == {"title": "Доступно обновление 0.1.13", "line": "Текущая версия 0.1.12"},
                  f"the banner with the versions: {got}")
            save_screenshot(driver, s, artifacts, "korvenna-update-banner.png")
    finally:
        s.end()

    publish(folder, "0.1.12\n2026-12-01\n")
    s = Session(driver, binary)
    try:
        if log_in(s):
            status = s.run("return await api.invoke('check_for_update', {});")
            check(status == {"ok": {"available": False, "current": "0.1.12", "server_version": "0.1.12",
                                    "server_date": "2026-12-01", "error": ""}},
                  f"the check with the running version published: {status}")
            # The page's own check at login went out before the one above and is answered as fast.
            check(not s.holds("return !!document.querySelector('.upd')", seconds=3),
                  "no banner with the running version published")
            save_screenshot(driver, s, artifacts, "korvenna-no-update.png")
    finally:
        s.end()


def main():
    test_shell, peer, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        os.makedirs(os.path.join(folder, "update"))
        with running_peer(peer, ["--update-dir", folder]) as started:
            if started:
                drive(started[0], newer_then_current, test_shell, folder, artifacts)
    return report("update_check")


if __name__ == "__main__":
    sys.exit(main())
