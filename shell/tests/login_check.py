#!/usr/bin/env python3
"""The test build of the program against the test peer, driven through WebKitWebDriver.

    login_check.py <korvenna_test_shell> <korvenna_peer> <artifact folder>

The peer runs on 127.0.0.1 with a fresh state folder; the program is pointed at it through the
test build's environment (KORVENNA_TEST_SERVER, KORVENNA_TEST_SERVER_KEY). A wrong password shows
the server's refusal on the login screen; the right one shows the main screen; a picture of the demo
chat is served by the media scheme through the session and decoded by the page (screenshots of
both go to the artifact folder).
"""
import os
import sys

from korvenna_gui import FILL, Session, check, drive, report, running_peer, save_screenshot


def login_and_picture(driver, binary, artifacts):
    s = Session(driver, binary)
    try:
        s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
                   "the login screen")
        s.sync(FILL, "anna", "wrong")
        if s.wait_for("return !!document.querySelector('.card__error')", "the refusal on the login screen"):
            text = s.sync("return document.querySelector('.card__error').textContent")
            check(text.startswith("сервер отклонил запрос [bad_credentials]: "), f"refusal text {text!r}")

        s.sync(FILL, "  anna ", "anna-pass")
        if s.wait_for("return !!document.querySelector('.screen .rail')", "the main screen after login"):
            save_screenshot(driver, s, artifacts, "korvenna-signed-in.png")

        got = s.run("""
            const chats = await api.invoke('list_chats', {});
            const direct = chats.find(c => c.title === 'Борис Петров');
            const messages = await api.invoke('open_chat', {container_tenant_id: direct.container_tenant_id, limit: 50});
            const withPicture = messages.find(m => m.attachments.length > 0);
            const ref = withPicture.attachments[0].full_ref;
            const img = document.createElement('img');
            img.id = 'media-check';
            img.src = api.mediaBase() + 'm?c=' + direct.container_tenant_id + '&r=' + encodeURIComponent(ref);
            img.style.cssText = 'position:fixed;left:20px;bottom:20px;width:192px;height:128px;z-index:99';
            document.body.appendChild(img);
            await img.decode();
            return [img.naturalWidth, img.naturalHeight];""")
        check(got == {"ok": [96, 64]}, f"the demo picture through the media scheme: {got}")
        save_screenshot(driver, s, artifacts, "korvenna-media-picture.png")
    finally:
        s.end()


def main():
    test_shell, peer, artifacts = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(artifacts, exist_ok=True)
    with running_peer(peer) as started:
        if started:
            drive(started[0], login_and_picture, test_shell, artifacts)
    return report("login_check")


if __name__ == "__main__":
    sys.exit(main())
