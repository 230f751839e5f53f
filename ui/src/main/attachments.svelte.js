// The composer's media pipeline: what is uploading, pending or failed, the chip's name and
// previews. A picture is re-encoded into its full and mini images and goes up as the image pair
// container; any other file goes up as its own bytes. Every run takes a generation number and
// changes nothing once a newer run (or a removal) has taken a later one: an upload cannot be
// called back, only its outcome dropped. A finished recording is one more such run: its data goes
// up as its own bytes under the kind's name.
import { uploadMediaChunked } from '../lib/api.js';
import { ALBUM_MAX, leftOutNote } from './composer.js';
import { reencodeImage } from './imageCodec.js';
import { withDuration } from './mp4Duration.js';
import {
  checkOneAnswer,
  fileLabel,
  mediaKindLabel,
  packImagePair,
  pictureAttachment,
  pictureUploadLine,
  pictureUploadName,
  rawAttachment,
  rawUploadLine,
  uploadErrorText,
  uploadFileName,
} from './media.js';
import { liveComposers, pendingKey, pendingUploads, uploadRefs } from './kept.js';
import {
  CAPTURE_CONSOLE_LINE,
  CAPTURE_ERROR_TEXT,
  RECORDING_TICK_MS,
  captureRequest,
  keepsChunk,
  recordedData,
  recorderOptions,
  recordingKind,
} from './recording.js';
import { leftAfterSent } from './sendRecord.js';

const now = () => performance.now();

/**
 * The one way up for every upload (a single file, an album's picture, a recording): what could
 * never come back in one answer is refused before a byte of it leaves, and `parts` are what the
 * server answers separately (a picture's full and mini image; otherwise the body itself).
 */
function uploadChecked(chatId, kind, name, body, parts = [body]) {
  checkOneAnswer(...parts);
  return uploadMediaChunked(chatId, kind, name, body);
}

/** A re-encoded picture, packed and uploaded: its upload key, record and timings. */
async function uploadPicture(chatId, file) {
  const started = now();
  const picture = await reencodeImage(file);
  const reencoded = now();
  const body = packImagePair(picture.full, picture.mini);
  const packed = now();
  const name = pictureUploadName(file.name, picture.extension);
  const uploadKey = await uploadChecked(chatId, 'image', name, body, [picture.full, picture.mini]);
  const uploaded = now();
  const attachment = pictureAttachment(chatId, uploadKey, {
    blurhash: picture.tinyPreview,
    width: picture.width,
    height: picture.height,
    fullLength: picture.full.length,
    miniLength: picture.mini.length,
    filename: name,
  });
  const line = {
    name: file.name,
    kind: 'image',
    sourceSize: file.size,
    fullSize: picture.full.length,
    miniSize: picture.mini.length,
    previewLength: picture.tinyPreview.length,
    reencodeMs: reencoded - started,
    packMs: packed - reencoded,
    uploadMs: uploaded - packed,
    totalMs: uploaded - started,
  };
  return { uploadKey, attachment, line };
}

export class ComposerAttachments {
  uploading = $state(false);
  errorText = $state('');
  /** The pending single attachment: {uploadId, attachment}, or null. */
  single = $state.raw(null);
  nameLabel = $state('');
  /** Pending album pictures: {uploadId, previewUrl, attachment} each, in album order. */
  album = $state.raw([]);
  /** An object URL of the picture being (or just) uploaded, or null. */
  picturePreview = $state(null);
  /** An object URL of a recorded voice message, or null. */
  voicePreview = $state(null);
  /** The running recording's kind ("voice", "video_message") or null. */
  recordingKind = $state(null);
  /** Whole seconds since the running recording started. */
  elapsed = $state(0);
  /** The line on chosen files that did not go up, or "". */
  leftOutText = $state('');

  generation = 0;
  #gone = false;
  #stream = null;
  #recorder = null;
  #chunks = [];
  #timer = null;
  // From the device request until the recorder runs: a second start in between is ignored.
  #starting = false;
  // "Стоп" was pressed and the recorder has not handed over its data yet.
  #stopping = false;

  // The composer's text, read and written for what a send known to be on the server leaves (settle).
  #text;
  // What a running send took out of the composer (detach), until its outcome is in.
  #sending = null;

  /**
   * `owner`: the logged-in account, whose uploads alone this composer sees; `text`: {get(), set(t)},
   * the composer's typed text.
   */
  constructor(chatId, owner = null, text = { get: () => '', set: () => {} }) {
    this.chatId = chatId;
    this.pendingKey = pendingKey(owner, chatId);
    this.#text = text;
    const pending = pendingUploads.get(this.pendingKey);
    if (pending) this.#show(pending);
    liveComposers.set(this.pendingKey, this);
  }

  // A kept upload shown: a single medium, or an album's pictures (their previews are not kept: the
  // chip shows the file icon).
  #show(entry) {
    if (Array.isArray(entry.album)) {
      this.album = entry.album.map((item) => ({ uploadId: item.uploadId, previewUrl: null, attachment: item.attachment }));
    } else {
      this.single = { uploadId: entry.uploadId, attachment: entry.attachment };
    }
    this.nameLabel = entry.previewName ?? '';
  }

  /**
   * An upload of this chat's that ended after its own composer went: shown here, unless this
   * composer already shows an attachment or is busy getting one (the user chose anew since).
   */
  adopt(entry) {
    if (this.uploading || this.recordingKind !== null || this.#starting || this.single !== null || this.album.length > 0) {
      return;
    }
    this.#show(entry);
    this.errorText = '';
    pendingUploads.set(this.pendingKey, entry);
  }

  /** The uploads the composer holds, by `full_ref` in order: those shown, else those a running send took. */
  heldRefs() {
    const shown = this.#shownEntry();
    if (shown !== null) return uploadRefs(shown);
    return this.#sending?.entry ? uploadRefs(this.#sending.entry) : [];
  }

  /**
   * A send known to be on the server (kept.js, settleSent): what it carried leaves the composer,
   * what it did not stays (sendRecord.js, leftAfterSent).
   */
  settle(content) {
    const before = this.#text.get();
    const left = leftAfterSent({ text: before, refs: this.heldRefs() }, content);
    if (left.dropUploads && this.holdsUploads(content.refs)) this.removeAttachment();
    if (left.text !== before) this.#text.set(left.text);
  }

  // What the composer shows, as the entry kept for it (null for nothing shown).
  #shownEntry() {
    if (this.album.length > 0) {
      return { album: this.album.map((item) => ({ uploadId: item.uploadId, attachment: item.attachment })), previewName: this.nameLabel };
    }
    if (this.single) return { uploadId: this.single.uploadId, attachment: this.single.attachment, previewName: this.nameLabel };
    return null;
  }

  // Where an upload goes that this composer, gone, can no longer show: to the chat's composer on the
  // screen, else into `pendingUploads` for the next one, never over an entry already there.
  #handOver(entry) {
    const live = liveComposers.get(this.pendingKey);
    if (live && live !== this) live.adopt(entry);
    else if (!pendingUploads.has(this.pendingKey)) pendingUploads.set(this.pendingKey, entry);
  }

  /** Whether the attachment shown is exactly these uploads (by `full_ref`, in order). */
  holdsUploads(refs) {
    const shown = uploadRefs(this.#shownEntry());
    return shown.length > 0 && shown.length === refs.length && shown.every((ref, i) => ref !== null && ref === refs[i]);
  }

  #newest(g) {
    return g === this.generation;
  }

  /**
   * `source`: a File, or a file still to be read ({name, type, read()}, read() resolving to the
   * File: a drop from another program, which the shell reads); a failed read shows as the upload's
   * error line. `leftOut`: how many more files came with this one and do not go up.
   */
  async ingestFile(source, kind, picture, leftOut = 0) {
    const g = ++this.generation;
    this.resetAttachments();
    this.leftOutText = leftOutNote('file', leftOut);
    this.uploading = true;
    // The name the chat will show (a line break in it as the blank that goes up), or the kind's
    // label for a file without one.
    this.nameLabel = fileLabel(source.name, mediaKindLabel(kind));
    try {
      const file = typeof source.read === 'function' ? await source.read() : source;
      if (!this.#newest(g)) return;
      if (picture) this.picturePreview = URL.createObjectURL(file);
      let uploadKey;
      let attachment;
      if (picture) {
        const done = await uploadPicture(this.chatId, file);
        ({ uploadKey, attachment } = done);
        console.info(pictureUploadLine(done.line));
      } else {
        const started = now();
        const bytes = new Uint8Array(await file.arrayBuffer());
        const read = now();
        const name = uploadFileName(file.name);
        uploadKey = await uploadChecked(this.chatId, kind, name, bytes);
        const uploaded = now();
        attachment = rawAttachment(this.chatId, uploadKey, { kind, size: file.size, filename: name });
        console.info(
          rawUploadLine({ name: file.name, kind, size: file.size, readMs: read - started, uploadMs: uploaded - read, totalMs: uploaded - started }),
        );
      }
      if (!this.#newest(g)) return;
      const entry = { uploadId: uploadKey, attachment, previewName: this.nameLabel };
      if (this.#gone) {
        this.#handOver(entry);
        return;
      }
      this.single = { uploadId: uploadKey, attachment };
      pendingUploads.set(this.pendingKey, entry);
    } catch (failure) {
      if (!this.#newest(g)) return;
      this.errorText = uploadErrorText(failure);
      this.leftOutText = '';
      this.#releasePicturePreview();
      this.nameLabel = '';
      this.single = null;
    } finally {
      if (this.#newest(g)) this.uploading = false;
      if (this.#gone) this.#releasePicturePreview();
    }
  }

  /** `leftOut`: how many more pictures were chosen beyond these and do not go up. */
  async uploadAlbum(files, leftOut = 0) {
    const g = ++this.generation;
    this.resetAttachments();
    this.uploading = true;
    const kept = [...files].slice(0, ALBUM_MAX);
    this.leftOutText = leftOutNote('album', leftOut + files.length - kept.length);
    this.nameLabel = `${kept.length} фото`;
    const items = [];
    try {
      for (const file of kept) {
        // An album is never kept for the chat's next composer: once this one is gone, the
        // pictures still to come are not re-encoded or uploaded at all.
        if (this.#gone) {
          releaseAll(items);
          return;
        }
        const done = await uploadPicture(this.chatId, file);
        if (!this.#newest(g) || this.#gone) {
          releaseAll(items);
          return;
        }
        items.push({ uploadId: done.uploadKey, previewUrl: URL.createObjectURL(file), attachment: done.attachment });
      }
      if (this.#newest(g) && !this.#gone) {
        this.album = items;
        pendingUploads.set(this.pendingKey, this.#shownEntry());
      } else {
        releaseAll(items);
      }
    } catch (failure) {
      releaseAll(items);
      if (!this.#newest(g)) return;
      this.errorText = uploadErrorText(failure);
      this.leftOutText = '';
      this.nameLabel = '';
    } finally {
      if (this.#newest(g)) this.uploading = false;
    }
  }

  /**
   * Records from the microphone (and the camera for a round video) until `stopRecording` or
   * `cancelRecording`. A device or recorder that fails leaves the error line and no recording.
   */
  async startRecording(kind) {
    if (this.recordingKind !== null || this.uploading || this.#starting || this.#gone) return;
    this.#starting = true;
    this.errorText = '';
    let stream = null;
    try {
      stream = await navigator.mediaDevices.getUserMedia(captureRequest(kind));
      // The composer went away while the devices were asked for: let them go at once.
      if (this.#gone) {
        stopTracks(stream);
        return;
      }
      const options = recorderOptions(kind, (format) => MediaRecorder.isTypeSupported(format));
      this.#chunks = [];
      const recorder = new MediaRecorder(stream, options);
      recorder.ondataavailable = (event) => {
        if (keepsChunk(event.data)) this.#chunks.push(event.data);
      };
      recorder.onstop = () => this.finishRecording(kind);
      // No time slice: the recorder hands over its data once, when it stops.
      recorder.start();
      this.#stopping = false;
      this.#stream = stream;
      this.#recorder = recorder;
      this.recordingKind = kind;
      this.elapsed = 0;
      this.#startTimer();
    } catch (failure) {
      stopTracks(stream);
      this.#stream = null;
      this.#recorder = null;
      this.#stopTimer();
      this.recordingKind = null;
      this.errorText = CAPTURE_ERROR_TEXT;
      console.error(CAPTURE_CONSOLE_LINE, failure);
    } finally {
      this.#starting = false;
    }
  }

  /** The strip's "Стоп": the recorder stops and then hands its data to `finishRecording`. */
  stopRecording() {
    const recorder = this.#recorder;
    if (recorder && recorder.state !== 'inactive') {
      this.#stopping = true;
      recorder.stop();
    }
  }

  /** The strip's cancel button: the devices are let go and nothing is uploaded. */
  cancelRecording() {
    this.#abandonRecording();
  }

  /** Run by the recorder once it has stopped: the recording goes up as the pending attachment. */
  async finishRecording(kind) {
    stopTracks(this.#stream);
    this.#stream = null;
    this.#stopTimer();
    const wasRecording = this.recordingKind !== null;
    this.recordingKind = null;
    this.#recorder = null;
    this.#stopping = false;
    if (!wasRecording || this.#chunks.length === 0) {
      this.#chunks = [];
      return;
    }
    const row = recordingKind(kind);
    const data = recordedData(this.#chunks, kind);
    this.#chunks = [];

    const g = ++this.generation;
    this.resetAttachments();
    this.uploading = true;
    this.nameLabel = row.nameLabel;
    try {
      // The shell takes a raw body only as bytes. The recorder may leave the length out of what
      // it wrote; it is written in before anything plays or goes up.
      const bytes = withDuration(new Uint8Array(await data.arrayBuffer()));
      if (kind === 'voice' && this.#newest(g) && !this.#gone) {
        this.voicePreview = URL.createObjectURL(new Blob([bytes], { type: data.type }));
      }
      const uploadKey = await uploadChecked(this.chatId, kind, row.uploadName, bytes);
      if (!this.#newest(g)) return;
      const attachment = rawAttachment(this.chatId, uploadKey, { kind, size: bytes.length, filename: row.uploadName });
      const entry = { uploadId: uploadKey, attachment, previewName: this.nameLabel };
      if (this.#gone) {
        this.#handOver(entry);
        return;
      }
      this.single = { uploadId: uploadKey, attachment };
      pendingUploads.set(this.pendingKey, entry);
    } catch (failure) {
      if (!this.#newest(g)) return;
      this.errorText = uploadErrorText(failure);
      this.nameLabel = '';
    } finally {
      if (this.#newest(g)) this.uploading = false;
      if (this.#gone) this.#releaseVoicePreview();
    }
  }

  // Ends a running recording without its stop action, so nothing of it is uploaded, and lets the
  // devices and the timer go.
  #abandonRecording() {
    const recorder = this.#recorder;
    if (recorder && recorder.state !== 'inactive') {
      recorder.onstop = null;
      recorder.ondataavailable = null;
      recorder.stop();
    }
    stopTracks(this.#stream);
    this.#stream = null;
    this.#stopTimer();
    this.#recorder = null;
    this.#chunks = [];
    this.recordingKind = null;
  }

  #startTimer() {
    this.#stopTimer();
    this.#timer = setInterval(() => {
      this.elapsed += 1;
    }, RECORDING_TICK_MS);
  }

  #stopTimer() {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
  }

  removeAttachment() {
    this.generation += 1;
    pendingUploads.delete(this.pendingKey);
    this.resetAttachments();
  }

  resetAttachments() {
    this.#releasePicturePreview();
    this.#releaseVoicePreview();
    releaseAll(this.album);
    this.album = [];
    this.uploading = false;
    this.errorText = '';
    this.leftOutText = '';
    this.single = null;
    this.nameLabel = '';
  }

  #releasePicturePreview() {
    if (this.picturePreview) URL.revokeObjectURL(this.picturePreview);
    this.picturePreview = null;
  }

  #releaseVoicePreview() {
    if (this.voicePreview) URL.revokeObjectURL(this.voicePreview);
    this.voicePreview = null;
  }

  /**
   * Takes what a send hands on out of the composer without releasing it, so that a failed send
   * can put it back (`restore`) and a sent one lets it go (`release`). It also leaves
   * `pendingUploads` meanwhile.
   */
  detach() {
    const held = {
      single: this.single,
      album: this.album,
      nameLabel: this.nameLabel,
      picturePreview: this.picturePreview,
      voicePreview: this.voicePreview,
      entry: this.#shownEntry(),
    };
    if (held.entry) pendingUploads.delete(this.pendingKey);
    this.album = [];
    this.picturePreview = null;
    this.voicePreview = null;
    this.resetAttachments();
    this.#sending = held;
    return held;
  }

  /**
   * Puts back what a failed send took. The chat's entry in `pendingUploads` comes back unless a
   * newer one took its place; the composer's own state only when it shows nothing newer, since a
   * later upload supersedes the older one. A composer gone meanwhile hands it over (see adopt).
   */
  restore(held, alive = true) {
    if (this.#sending === held) this.#sending = null;
    if (!alive) {
      if (held.entry) this.#handOver(held.entry);
      this.release(held);
      return;
    }
    if (held.entry && !pendingUploads.has(this.pendingKey)) pendingUploads.set(this.pendingKey, held.entry);
    const idle = !this.uploading && this.single === null && this.album.length === 0;
    if (!idle || (held.single === null && held.album.length === 0)) {
      this.release(held);
      return;
    }
    this.single = held.single;
    this.album = held.album;
    this.nameLabel = held.nameLabel;
    this.picturePreview = held.picturePreview;
    this.voicePreview = held.voicePreview ?? null;
  }

  release(held) {
    if (this.#sending === held) this.#sending = null;
    releaseAll(held.album);
    if (held.picturePreview) URL.revokeObjectURL(held.picturePreview);
    if (held.voicePreview) URL.revokeObjectURL(held.voicePreview);
  }

  /**
   * The composer goes away: a running recording ends unsent with its devices let go, and the
   * preview addresses are let go. A running single upload, and a recording already stopped, still
   * end in the chat's composer on the screen by then, or in `pendingUploads` for the next one.
   */
  teardown() {
    this.#gone = true;
    if (liveComposers.get(this.pendingKey) === this) liveComposers.delete(this.pendingKey);
    if (this.#stopping) {
      // Stopped, only its data still on the way: it goes up and waits in `pendingUploads`, as
      // a stopped recording does; the devices and the timer are let go now.
      stopTracks(this.#stream);
      this.#stream = null;
      this.#stopTimer();
    } else {
      this.#abandonRecording();
    }
    this.#releasePicturePreview();
    this.#releaseVoicePreview();
    releaseAll(this.album);
    this.album = [];
  }
}

function stopTracks(stream) {
  for (const track of stream?.getTracks?.() ?? []) track.stop();
}

function releaseAll(album) {
  for (const item of album) {
    if (item.previewUrl) URL.revokeObjectURL(item.previewUrl);
  }
}
