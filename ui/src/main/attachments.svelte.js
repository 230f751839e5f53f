// The composer's attachment state: what is uploading, pending or failed, and the chip's name.
// Files and recordings are handed to `ingestFile`, `uploadAlbum` and `startRecording`, which for
// now only say that attachments cannot be sent yet; the media pipeline and the recorder take
// their place. A pending single attachment still comes back from `pendingUploads`.
import { pendingUploads } from './pendingUploads.js';

export const FILES_NOT_READY = 'Отправка файлов пока не готова';
export const RECORDING_NOT_READY = 'Запись голосовых сообщений и кружков пока не готова.';

export class ComposerAttachments {
  uploading = $state(false);
  errorText = $state('');
  /** The pending single attachment: {uploadId, attachment}, or null. */
  single = $state.raw(null);
  nameLabel = $state('');
  /** Pending album pictures: {uploadId, previewUrl, attachment} each, in album order. */
  album = $state.raw([]);
  /** The running recording's kind ("voice", "video_message") or null. */
  recordingKind = $state(null);

  constructor(chatId) {
    this.chatId = chatId;
    const pending = pendingUploads.get(chatId);
    if (pending) {
      this.single = { uploadId: pending.uploadId, attachment: pending.attachment };
      this.nameLabel = pending.previewName ?? '';
    }
  }

  ingestFile(file, kind, picture) {
    void kind;
    void picture;
    this.resetAttachments();
    this.errorText = `${FILES_NOT_READY}: ${file?.name ?? ''}`;
  }

  uploadAlbum(files) {
    this.resetAttachments();
    this.errorText = `${FILES_NOT_READY}: ${files.map((f) => f.name).join(', ')}`;
  }

  startRecording(kind) {
    void kind;
    if (this.recordingKind !== null || this.uploading) return;
    this.errorText = RECORDING_NOT_READY;
  }

  removeAttachment() {
    pendingUploads.delete(this.chatId);
    this.resetAttachments();
  }

  resetAttachments() {
    release(this.album);
    this.album = [];
    this.uploading = false;
    this.errorText = '';
    this.single = null;
    this.nameLabel = '';
  }

  /**
   * Takes what a send hands on out of the composer without releasing it, so that a failed send
   * can put it back (`restore`) and a sent one lets it go (`release`). A single attachment also
   * leaves `pendingUploads`.
   */
  detach() {
    const held = { single: this.single, album: this.album, nameLabel: this.nameLabel, entry: null };
    if (this.single) {
      held.entry = pendingUploads.get(this.chatId) ?? null;
      pendingUploads.delete(this.chatId);
    }
    this.album = [];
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
      if (!alive || !idle) release(held.album);
      return;
    }
    this.single = held.single;
    this.album = held.album;
    this.nameLabel = held.nameLabel;
  }

  release(held) {
    release(held.album);
  }

  /** The composer goes away: its preview addresses are let go; nothing is uploaded. */
  teardown() {
    release(this.album);
    this.album = [];
  }
}

function release(album) {
  for (const item of album) {
    if (item.previewUrl) URL.revokeObjectURL(item.previewUrl);
  }
}
