#!/usr/bin/env python3
"""Recording in the test build against the test peer, with WebKit's mock microphone and camera.

    recording_check.py <korvenna_test_shell> <korvenna_peer> <peer_line_client> <artifact folder>

Anna opens her chat with Boris and records, through the attach menu, a voice message of about three
seconds (the strip has counted three seconds before "Стоп"), a voice message she cancels, and a round
video of about three seconds. Each recording that is stopped goes up as one upload of its kind and
name with data in it; the voice plays in the chip; both are sent, play in her chat, and Boris,
downloading them, gets exactly the bytes the page uploaded. The chip's player and the chat's show
each recording's true length within 0.2 s: the length of the samples its fragments hold, read from
the bytes Boris got (a little shorter than the time from the recorder's start to its stop, since
the capture takes a moment to deliver). After "Стоп" and after the cancel every track of
the capture has ended. A picture of the window with the recording strip goes to the artifact
folder.
"""
import hashlib
import sys

from chat_view_check import open_chat_with_boris
from korvenna_gui import (CAPTURE_TRACKS, COMPOSER_CHIP, RECORDED_UPLOADS, RECORDING_WATCH, LineClient, Session,
                          check, mp4_media_length, peer_check_main, player_ready, record, send_and_find,
                          stop_and_upload)

# The last recording's time by the page's clock, from the recorder's start to its stop, in seconds.
LAST_SPAN = "const s = window.__rec.spans[window.__rec.spans.length - 1]; return (s.stop - s.start) / 1000;"


def shows_length(state, length, what):
    """The player's duration is the recording's length within 0.2 s."""
    duration = (state or {}).get("duration")
    return check(isinstance(duration, (int, float)) and length is not None and abs(duration - length) <= 0.2,
                 f"{what}: {duration} s for a recording of {length} s")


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
        s.sync(RECORDING_WATCH)

        # A voice message of about three seconds: one upload with data, played in the chip.
        if not record(s, "Голосовое", "Запись голоса", artifacts, driver, seconds=3):
            return
        voice = stop_and_upload(s, "Голосовое", 1)
        if not voice:
            return
        voice_length = s.sync(LAST_SPAN)
        check(voice["kind"] == "voice" and voice["name"] == "voice.webm", f"the voice upload: {voice}")
        check(voice["length"] > 0, f"the voice has data: {voice}")
        check(s.sync(CAPTURE_TRACKS) == [["audio:ended"]], f"the microphone let go after Стоп: {s.sync(CAPTURE_TRACKS)}")
        chip = s.sync(COMPOSER_CHIP)
        check(chip and chip["audio"], f"the voice plays in the chip: {chip}")
        in_chip = player_ready(s, ".composer__chip audio", "the chip's voice")
        if not send_and_find(s, ".att-voice__player"):
            return
        in_chat = player_ready(s, ".att-voice__player", "the sent voice")

        # A recording cancelled: nothing goes up, the microphone is let go.
        if not record(s, "Голосовое", "Запись голоса"):
            return
        s.sync("document.querySelector('.composer__reccancel').click(); return null;")
        s.wait_for("return !document.querySelector('.composer__rec')", "the strip gone after the cancel")
        check(s.sync(CAPTURE_TRACKS)[-1] == ["audio:ended"], f"the microphone let go after the cancel: {s.sync(CAPTURE_TRACKS)}")

        # A round video of about three seconds: data, not zero chunks; camera and microphone let go.
        if not record(s, "Кружок", "Запись видео", seconds=3):
            return
        video = stop_and_upload(s, "Видео-кружок", 2)
        if not video:
            return
        video_length = s.sync(LAST_SPAN)
        check(video["kind"] == "video_message" and video["name"] == "circle.webm", f"the video upload: {video}")
        check(video["length"] > 0, f"the round video has data: {video}")
        check(s.sync(CAPTURE_TRACKS)[-1] == ["audio:ended", "video:ended"],
              f"camera and microphone let go after Стоп: {s.sync(CAPTURE_TRACKS)}")
        check(s.sync(RECORDED_UPLOADS) == [voice, video], f"the cancelled recording uploaded nothing: {s.sync(RECORDED_UPLOADS)}")
        if not send_and_find(s, ".att-round"):
            return
        round_video = player_ready(s, ".att-round", "the sent round video")
        check(round_video and round_video.get("width", 0) > 0, f"the sent round video plays: {round_video}")
        print(f"recording_check: voice {voice['length']} bytes (first bytes {voice['head']}),"
              f" round video {video['length']} bytes (first bytes {video['head']});"
              f" recorded for {voice_length:.3f} s and {video_length:.3f} s;"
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
        players = {"voice": [("the chip's voice", in_chip), ("the sent voice", in_chat)],
                   "video_message": [("the sent round video", round_video)]}
        for attachment, upload, span in zip(sent, [voice, video], [voice_length, video_length]):
            data = bytes_at_boris(boris, direct, attachment["full_ref"])
            if data is None:
                continue
            check(len(data) == upload["length"] and hashlib.sha256(data).hexdigest() == upload["sha256"],
                  f"{attachment['media_kind']}: the peer stored {len(data)} bytes, the page sent {upload['length']}")
            length = mp4_media_length(data)
            print(f"recording_check: {attachment['media_kind']} holds {length} s of samples, recorded for {span:.3f} s",
                  file=sys.stderr)
            check(length is not None and 0 < length <= span + 0.1, f"{attachment['media_kind']}: {length} s of samples")
            for what, state in players[attachment["media_kind"]]:
                shows_length(state, length, what)
    finally:
        if boris:
            boris.close()
        s.end()


def main():
    return peer_check_main("recording_check", recording)


if __name__ == "__main__":
    sys.exit(main())
