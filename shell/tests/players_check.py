#!/usr/bin/env python3
"""The chat's players in the test build against the test peer, with Boris beside it as a second client.

    players_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Boris sends Anna twenty voice notes (a one-second tone each) and one more whose file is too large
for the server to give back in one answer (his client uploads without asking). Anna, logging in,
opens the chat: it shows all twenty-one players and fetches none of them. She plays the last
good note: it is fetched once, plays, and a second play fetches nothing more. The note that
cannot come back, played, shows the player's own error state. The media scheme's answers, read
through the page's fetch, carry the type sniffed from their bytes (PNG, Ogg, WebM, anything else),
and a played note's object URL keeps the type of its answer.
"""
import sys

from korvenna_gui import FILL, OPEN_ROW, LineClient, Session, check, peer_check_main, play_to_playing, poll
from media_check import tone_wav

NOTES = 20
# Bytes of 255: "[" + 4,194,100 * "255," less one comma + "]" is 16,776,401 characters, more than
# one answer carries beside its envelope, while the upload request that carries them still fits
# its frame.
UNRETURNABLE = 4_194_100

# Every fetch of the media scheme the page makes, by storage reference, counted from the start.
MEDIA_WATCH = """
window.__media = {fetches: []};
const realFetch = window.fetch;
window.fetch = (input, init) => {
  const url = typeof input === 'string' ? input : input.url;
  if (url.startsWith('media://')) window.__media.fetches.push(new URL(url).searchParams.get('r'));
  return realFetch(input, init);
};
return null;"""
FETCHES = "return window.__media.fetches;"
PLAYER = "document.querySelectorAll('.att-voice__player')[arguments[0]]"

# The answer of the media scheme for a reference, as the page's fetch sees it.
ANSWER = """const [chat, ref] = args;
const r = await fetch(`media://localhost/m?c=${chat}&r=${encodeURIComponent(ref)}`);
return {status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'),
        length: (await r.arrayBuffer()).byteLength};"""


def upload(boris, chat, kind, name, data):
    answer = boris.call({"UploadMedia": {"container_tenant_id": chat, "media_kind": kind, "filename": name,
                                         "bytes": list(data)}})
    got = answer.get("MediaUploaded")
    check(got is not None, f"Boris's upload of {name}: {str(answer)[:300]}")
    return got


def send_voice(boris, chat, data):
    got = upload(boris, chat, "voice", "voice.webm", data)
    if not got:
        return None
    answer = boris.call({"SendMediaMessage": {"container_tenant_id": chat, "upload_id": got["upload_id"],
                                              "caption": "", "reply_to": None, "blurhash": None}})
    check("MessageAccepted" in answer, f"the peer took Boris's voice note: {answer}")
    return got["attachment"]["full_ref"]


def players(driver, binary, client_binary, port, key, artifacts):
    s = Session(driver, binary)
    boris = LineClient(client_binary, port, key, "boris", "boris-pass")
    try:
        chats = boris.call("ListChats")["Chats"]["chats"]
        chat = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        if not check(chat, f"Boris's chat with Anna: {chats}"):
            return
        tone = tone_wav()
        refs = [send_voice(boris, chat, tone) for _ in range(NOTES)]
        broken = send_voice(boris, chat, bytes([255]) * UNRETURNABLE)
        if not check(all(refs) and broken, "Boris's voice notes sent"):
            return

        # The watch goes in before the login: the newest chat opens by itself right after it.
        s.wait_for("return document.querySelector('.card__title')?.textContent === 'Вход в Корвенну'",
                   "the login screen")
        s.sync(MEDIA_WATCH)
        s.sync(FILL, "anna", "anna-pass")
        if not s.wait_for("return [...document.querySelectorAll('.row__title')].some(t => t.textContent === 'Борис Петров');",
                          "Boris's chat in the list"):
            return
        s.sync(OPEN_ROW, "Борис Петров")
        if not s.wait_for(f"return document.querySelectorAll('.att-voice__player').length === {NOTES + 1}",
                          "the chat's twenty-one voice players"):
            return
        # Opening fetched nothing: no player has an address, and none comes within a few seconds.
        check(s.sync("return [...document.querySelectorAll('.att-voice__player')].every(p => !p.getAttribute('src'));"),
              "no player has its medium before a play")
        check(not s.holds("return window.__media.fetches.length > 0;", seconds=3), f"no media fetched on opening: {s.sync(FETCHES)}")

        # The last good note: one fetch, played, and no fetch on a second play.
        last = NOTES - 1
        played = play_to_playing(s, f"document.querySelectorAll('.att-voice__player')[{last}]")
        check(played.get("ok") is True, f"the played note plays: {played}")
        check(s.sync(FETCHES) == [refs[last]], f"one fetch, of the played note: {s.sync(FETCHES)}")
        s.sync(f"const p = {PLAYER}; p.pause(); p.currentTime = 0; return null;", last)
        again = play_to_playing(s, f"document.querySelectorAll('.att-voice__player')[{last}]")
        check(again.get("ok") is True, f"the note plays again: {again}")
        check(s.sync(FETCHES) == [refs[last]], f"no second fetch: {s.sync(FETCHES)}")

        # The note that cannot come back: the player's own error state.
        s.sync(f"const p = {PLAYER}; p.muted = true; p.play().catch(() => {{}}); return null;", NOTES)
        state = None

        def failed():
            nonlocal state
            state = s.sync(f"const p = {PLAYER}; return p.error ? p.error.code : null;", NOTES)
            return state

        check(poll(failed, seconds=60, interval=0.2), f"the unreturnable note shows its error state: {state}")
        check(s.sync(FETCHES) == [refs[last], broken], f"its one fetch: {s.sync(FETCHES)}")

        # The scheme's answers carry the sniffed type; the played note's object URL keeps it.
        samples = [("image/png", b"\x89PNG\r\n\x1a\n" + bytes(40)), ("audio/ogg", b"OggS" + bytes(40)),
                   ("video/webm", b"\x1a\x45\xdf\xa3" + bytes(40)), ("application/octet-stream", tone)]
        for want, data in samples:
            got = upload(boris, chat, "document", "sample.bin", data)
            if not got:
                continue
            answer = s.run(ANSWER, chat, got["attachment"]["full_ref"]).get("ok")
            check(answer == {"status": 200, "type": want, "cache": "public, max-age=31536000, immutable",
                             "length": len(data)}, f"the answer for {want}: {answer}")
        missing = s.run(ANSWER, chat, f"media/{chat}/999999/full").get("ok")
        check(missing and missing["status"] == 404 and missing["length"] == 0, f"a missing medium: {missing}")
        blob = s.run(f"const p = document.querySelectorAll('.att-voice__player')[{last}];"
                     " return (await (await fetch(p.src)).blob()).type;").get("ok")
        check(blob == "application/octet-stream", f"the played note's object URL is typed as its answer: {blob!r}")
        print(f"players_check: {NOTES + 1} players, fetches {s.sync(FETCHES)}", file=sys.stderr)
    finally:
        boris.close()
        s.end()


def main():
    return peer_check_main("players_check", players)


if __name__ == "__main__":
    sys.exit(main())
