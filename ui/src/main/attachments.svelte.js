// The composer's media pipeline: what is uploading, pending or failed, the chip's name and
// previews. A picture is re-encoded into its full and mini images and goes up as the image pair
// container; any other file goes up as its own bytes. Every run takes a generation number and
// changes nothing once a newer run (or a removal) has taken a later one: an upload cannot be
// called back, only its outcome dropped. Recordings still only say that they are not ready.
import { uploadMediaChunked } from '../lib/api.js';
import { ALBUM_MAX } from './composer.js';
import { reencodeImage } from './imageCodec.js';
import {
  packImagePair,
  pictureAttachment,
  pictureUploadLine,
  pictureUploadName,
  rawAttachment,
  rawUploadLine,
  uploadErrorText,
} from './media.js';
import { pendingUploads } from './pendingUploads.js';

export const RECORDING_NOT_READY = 'Запись голосовых сообщений и кружков пока не готова.';

const now = () => performance.now();

/** A re-encoded picture, packed and uploaded: its upload key, record and timings. */
async function uploadPicture(chatId, file) {
  const started = now();
  const picture = await reencodeImage(file);
  const reencoded = now();
  const body = packImagePair(picture.full, picture.mini);
  const packed = now();
  const name = pictureUploadName(file.name, picture.extension);
  const uploadKey = await uploadMediaChunked(chatId, 'image', name, body);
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

  generation = 0;
  #gone = false;

  constructor(chatId) {
    this.chatId = chatId;
    const pending = pendingUploads.get(chatId);
    if (pending) {
      this.single = { uploadId: pending.uploadId, attachment: pending.attachment };
      this.nameLabel = pending.previewName ?? '';
    }
  }

  #newest(g) {
    return g === this.generation;
  }

  async ingestFile(file, kind, picture) {
    const g = ++this.generation;
    this.resetAttachments();
    this.uploading = true;
    this.nameLabel = file.name;
    if (picture) this.picturePreview = URL.createObjectURL(file);
    try {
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
        uploadKey = await uploadMediaChunked(this.chatId, kind, file.name, bytes);
        const uploaded = now();
        attachment = rawAttachment(this.chatId, uploadKey, { kind, size: file.size, filename: file.name });
        console.info(
          rawUploadLine({ name: file.name, kind, size: file.size, readMs: read - started, uploadMs: uploaded - read, totalMs: uploaded - started }),
        );
      }
      if (!this.#newest(g)) return;
      this.single = { uploadId: uploadKey, attachment };
      pendingUploads.set(this.chatId, { uploadId: uploadKey, attachment, previewName: this.nameLabel });
    } catch (failure) {
      if (!this.#newest(g)) return;
      this.errorText = uploadErrorText(failure);
      this.#releasePicturePreview();
      this.nameLabel = '';
      this.single = null;
    } finally {
      if (this.#newest(g)) this.uploading = false;
      if (this.#gone) this.#releasePicturePreview();
    }
  }

  async uploadAlbum(files) {
    const g = ++this.generation;
    this.resetAttachments();
    this.uploading = true;
    const kept = [...files].slice(0, ALBUM_MAX);
    this.nameLabel = `${kept.length} фото`;
    const items = [];
    try {
      for (const file of kept) {
        const done = await uploadPicture(this.chatId, file);
        if (!this.#newest(g)) {
          releaseAll(items);
          return;
        }
        items.push({ uploadId: done.uploadKey, previewUrl: URL.createObjectURL(file), attachment: done.attachment });
      }
      if (this.#newest(g) && !this.#gone) this.album = items;
      else releaseAll(items);
    } catch (failure) {
      releaseAll(items);
      if (!this.#newest(g)) return;
      this.errorText = uploadErrorText(failure);
      this.nameLabel = '';
    } finally {
      if (this.#newest(g)) this.uploading = false;
    }
  }

  startRecording(kind) {
    void kind;
    if (this.recordingKind !== null || this.uploading) return;
    this.errorText = RECORDING_NOT_READY;
  }

  removeAttachment() {
    this.generation += 1;
    pendingUploads.delete(this.chatId);
    this.resetAttachments();
  }

  resetAttachments() {
    this.#releasePicturePreview();
    if (this.voicePreview) URL.revokeObjectURL(this.voicePreview);
    this.voicePreview = null;
    releaseAll(this.album);
    this.album = [];
    this.uploading = false;
    this.errorText = '';
    this.single = null;
    this.nameLabel = '';
  }

  #releasePicturePreview() {
    if (this.picturePreview) URL.revokeObjectURL(this.picturePreview);
    this.picturePreview = null;
  }

  /**
   * Takes what a send hands on out of the composer without releasing it, so that a failed send
   * can put it back (`restore`) and a sent one lets it go (`release`). A single attachment also
   * leaves `pendingUploads`.
   */
  detach() {
    const held = {
      single: this.single,
      album: this.album,
      nameLabel: this.nameLabel,
      picturePreview: this.picturePreview,
      entry: null,
    };
    if (this.single) {
      held.entry = pendingUploads.get(this.chatId) ?? null;
      pendingUploads.delete(this.chatId);
    }
    this.album = [];
    this.picturePreview = null;
    this.resetAttachments();
    return held;
  }

  /**
   * Puts back what a failed send took. The chat's entry in `pendingUploads` comes back unless a
   * newer one took its place; the composer's own state only when it shows nothing newer, since a
   * later upload supersedes the older one.
   */
  restore(held, alive = true) {
    if (held.entry && !pendingUploads.has(this.chatId)) pendingUploads.set(this.chatId, held.entry);
    const idle = !this.uploading && this.single === null && this.album.length === 0;
    if (!alive || !idle || (held.single === null && held.album.length === 0)) {
      this.release(held);
      return;
    }
    this.single = held.single;
    this.album = held.album;
    this.nameLabel = held.nameLabel;
    this.picturePreview = held.picturePreview;
  }

  release(held) {
    releaseAll(held.album);
    if (held.picturePreview) URL.revokeObjectURL(held.picturePreview);
  }

  /**
   * The composer goes away: its preview addresses are let go. A running single upload still ends
   * in `pendingUploads`, so that the chat's next composer shows it.
   */
  teardown() {
    this.#gone = true;
    this.#releasePicturePreview();
    if (this.voicePreview) URL.revokeObjectURL(this.voicePreview);
    this.voicePreview = null;
    releaseAll(this.album);
    this.album = [];
  }
}

function releaseAll(album) {
  for (const item of album) {
    if (item.previewUrl) URL.revokeObjectURL(item.previewUrl);
  }
}
