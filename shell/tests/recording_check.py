#!/usr/bin/env python3
"""Recording in the test build against the test peer, with WebKit's mock microphone and camera.

    recording_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna opens her chat with Boris and records, through the attach menu, a voice message of about two
seconds (the strip has counted two seconds before "Стоп"), a voice message she cancels, and a round video of
about two seconds. Each recording that is stopped goes up as one upload of its kind and name with
data in it; the voice plays in the chip; both are sent, play in her chat, and Boris, downloading
them, gets exactly the bytes the page uploaded. After "Стоп" and after the cancel every track of
the capture has ended. A picture of the window with the recording strip goes to the artifact
folder.
"""
import hashlib
import sys

from chat_view_check import open_chat_with_boris
from korvenna_gui import LineClient, Session, check, peer_check_main, poll, save_screenshot

# The page's uploads as they leave for the shell (SHA-256 and length of the body, its headers) and
# every capture stream it asked for.
WATCH = """
window.__rec = {uploads: [], streams: [], failures: []};
const realFetch = window.fetch;
window.fetch = async (input, init = {}) => {
  const url = typeof input === 'string' ? input : input.url;
  if (url.endsWith('/ipc/upload_media_chunked')) {
    const body = init.body;
    let digest = [];
    try {
      digest = new Uint8Array(await crypto.subtle.digest('SHA-256', body));
    } catch (e) {
      window.__rec.failures.push(String(e));
    }
    const headers = Object.fromEntries(new Headers(init.headers ?? {}).entries());
    window.__rec.uploads.push({
      kind: headers['x-media-kind'], name: headers['x-filename'], length: body.length,
      sha256: Array.from(digest).map(b => b.toString(16).padStart(2, '0')).join(''),
      head: Array.from(body.subarray(0, 12))});
  }
  return realFetch(input, init);
};
const devices = navigator.mediaDevices;
const ask = devices.getUserMedia.bind(devices);
devices.getUserMedia = async (constraints) => {
  const stream = await ask(constraints);
  window.__rec.streams.push(stream);
  return stream;
};
return null;"""

UPLOADS = "return window.__rec.uploads;"
# Each stream's tracks as "kind:state".
TRACKS = "return window.__rec.streams.map(s => s.getTracks().map(t => t.kind + ':' + t.readyState).sort());"
STRIP = """const el = document.querySelector('.composer__rec');
return el ? [el.querySelector('.composer__reclabel').textContent, el.querySelector('.composer__rectime').textContent] : null;"""
CHIP = """const chip = document.querySelector('.composer__chip');
if (!chip) return null;
return {name: chip.querySelector('.composer__chipname').textContent,
        uploading: chip.classList.contains('composer__chip--uploading'),
        audio: !!chip.querySelector('audio')};"""
ERROR = "return document.querySelector('.composer__error')?.textContent ?? null;"

# Whether the last player found by `css` has loaded the medium's metadata: a duration, and for video
# a picture size. The players load an object URL of the bytes, made once they are fetched.
PLAYER_READY = """const all = document.querySelectorAll(arguments[0]);
const el = all[all.length - 1];
if (!el || !el.src) return null;
if (el.error) return {error: el.error.code + ' ' + el.error.message};
if (el.readyState < 1) return null;
return {duration: el.duration, width: el.videoWidth ?? 0, height: el.videoHeight ?? 0};"""


def choose(s, label):
    s.sync("document.querySelector('.composer__attach').click(); return null;")
    if not s.wait_for("return !!document.querySelector('.attach')", "the attach menu"):
        return False
    s.sync("[...document.querySelectorAll('.attach__item')].find(b => b.textContent.trim() === arguments[0]).click();"
           " return null;", label)
    return True


def record(s, label, strip_label, artifacts=None, driver=None):
    """Starts a recording and waits until the strip has counted two seconds."""
    if not choose(s, label):
        return False
    if not s.wait_for("return !!document.querySelector('.composer__rec')", f"the strip of {label}"):
        check(False, f"the error line instead: {s.sync(ERROR)!r}")
        return False
    check(s.sync(STRIP)[0] == strip_label, f"the strip's label: {s.sync(STRIP)}")
    # Two seconds or more: a slow poll may miss the second the strip shows 0:02.
    if not s.wait_for("const t = document.querySelector('.composer__rectime')?.textContent;"
                      " return !!t && t !== '0:00' && t !== '0:01';", f"0:02 in the strip of {label}"):
        check(False, f"the strip {s.sync(STRIP)}, the chip {s.sync(CHIP)}, the error line {s.sync(ERROR)!r},"
                     f" the tracks {s.sync(TRACKS)}")
        return False
    if artifacts:
        save_screenshot(driver, s, artifacts, "korvenna-recording-strip.png")
    return True


def stop_and_upload(s, name_label, expected_uploads):
    s.sync("document.querySelector('.composer__recstop').click(); return null;")
    if not s.wait_for(f"return window.__rec.uploads.length === {expected_uploads}", f"the upload of {name_label}"):
        check(False, f"the error line: {s.sync(ERROR)!r}; the watch: {s.sync('return window.__rec.failures;')}")
        return None
    s.wait_for("const c = document.querySelector('.composer__chip');"
               " return !!c && !c.classList.contains('composer__chip--uploading')"
               f" && c.querySelector('.composer__chipname').textContent === '{name_label}';",
               f"the chip of {name_label}")
    check(s.sync(ERROR) is None, f"no error line: {s.sync(ERROR)!r}")
    check(s.sync(STRIP) is None, "the strip gone")
    return s.sync(UPLOADS)[-1]


def send_and_find(s, selector):
    """Sends the pending recording; answers once its message's player shows in the feed."""
    count = s.sync(f"return document.querySelectorAll('{selector}').length;")
    s.sync("document.querySelector('.composer__send').click(); return null;")
    return s.wait_for(f"return document.querySelectorAll('{selector}').length === {count + 1}",
                      f"the sent message's {selector}")


def player_ready(s, css, what):
    state = None

    def ready():
        nonlocal state
        state = s.sync(PLAYER_READY, css)
        return state

    if not check(poll(ready, seconds=60, interval=0.2), f"{what}: the player never loaded the recording"):
        return None
    check("error" not in state, f"{what}: the player failed: {state}")
    return state


def bytes_at_boris(boris, chat, ref):
    answer = boris.call({"DownloadMedia": {"container_tenant_id": chat, "storage_ref": ref}})
    data = answer.get("MediaData", {}).get("bytes")
    if not check(isinstance(data, list), f"Boris's download of {ref}: {str(answer)[:300]}"):
        return None
    return bytes(data)


def recording(driver, binary, client_binary, port, key, artifacts):
    s = Session(driver, binary)
    boris = None
    try:
        if not open_chat_with_boris(s):
            return
        s.sync(WATCH)

        # A voice message of about two seconds: one upload with data, played in the chip.
        if not record(s, "Голосовое", "Запись голоса", artifacts, driver):
            return
        voice = stop_and_upload(s, "Голосовое", 1)
        if not voice:
            return
        check(voice["kind"] == "voice" and voice["name"] == "voice.webm", f"the voice upload: {voice}")
        check(voice["length"] > 0, f"the voice has data: {voice}")
        check(s.sync(TRACKS) == [["audio:ended"]], f"the microphone let go after Стоп: {s.sync(TRACKS)}")
        chip = s.sync(CHIP)
        check(chip and chip["audio"], f"the voice plays in the chip: {chip}")
        in_chip = player_ready(s, ".composer__chip audio", "the chip's voice")
        check(in_chip and in_chip.get("duration", 0) > 0, f"the chip's voice has a duration: {in_chip}")
        if not send_and_find(s, ".att-voice__player"):
            return
        in_chat = player_ready(s, ".att-voice__player", "the sent voice")
        check(in_chat and in_chat.get("duration", 0) > 0, f"the sent voice plays: {in_chat}")

        # A recording cancelled: nothing goes up, the microphone is let go.
        if not record(s, "Голосовое", "Запись голоса"):
            return
        s.sync("document.querySelector('.composer__reccancel').click(); return null;")
        s.wait_for("return !document.querySelector('.composer__rec')", "the strip gone after the cancel")
        check(s.sync(TRACKS)[-1] == ["audio:ended"], f"the microphone let go after the cancel: {s.sync(TRACKS)}")

        # A round video of about two seconds: data, not zero chunks; camera and microphone let go.
        if not record(s, "Кружок", "Запись видео"):
            return
        video = stop_and_upload(s, "Видео-кружок", 2)
        if not video:
            return
        check(video["kind"] == "video_message" and video["name"] == "circle.webm", f"the video upload: {video}")
        check(video["length"] > 0, f"the round video has data: {video}")
        check(s.sync(TRACKS)[-1] == ["audio:ended", "video:ended"],
              f"camera and microphone let go after Стоп: {s.sync(TRACKS)}")
        check(s.sync(UPLOADS) == [voice, video], f"the cancelled recording uploaded nothing: {s.sync(UPLOADS)}")
        if not send_and_find(s, ".att-round"):
            return
        round_video = player_ready(s, ".att-round", "the sent round video")
        check(round_video and round_video.get("duration", 0) > 0 and round_video.get("width", 0) > 0,
              f"the sent round video plays: {round_video}")
        print(f"recording_check: voice {voice['length']} bytes (first bytes {voice['head']}),"
              f" round video {video['length']} bytes (first bytes {video['head']});"
              f" players: chip {in_chip}, chat {in_chat}, round {round_video}", file=sys.stderr)

        # Boris has both messages, and the peer stored exactly the bytes the page sent.
        boris = LineClient(client_binary, port, key, "boris", "boris-pass")
        chats = boris.call("ListChats")["Chats"]["chats"]
        direct = next((c["container_tenant_id"] for c in chats if c["title"] == "Анна Смирнова"), None)
        if not check(direct, f"Boris's chat with Anna: {chats}"):
            return
        opened = boris.call({"OpenChat": {"container_tenant_id": direct, "limit": 100}})
        sent = [m["attachments"][0] for m in opened.get("ChatOpened", {}).get("messages", []) if m["attachments"]][-2:]
        check([(a["media_kind"], a["filename"]) for a in sent] == [("voice", "voice.webm"), ("video_message", "circle.webm")],
              f"Boris's last two attachments: {sent}")
        for attachment, upload in zip(sent, [voice, video]):
            data = bytes_at_boris(boris, direct, attachment["full_ref"])
            if data is None:
                continue
            check(len(data) == upload["length"] and hashlib.sha256(data).hexdigest() == upload["sha256"],
                  f"{attachment['media_kind']}: the peer stored {len(data)} bytes, the page sent {upload['length']}")
    finally:
        if boris:
            boris.close()
        s.end()


def main():
    return peer_check_main("recording_check", recording)


if __name__ == "__main__":
    sys.exit(main())
