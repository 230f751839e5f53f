// The media pipeline's rules as plain functions: the image pair container, the tiny preview
// string, upload names, the re-encoded sizes, the attachment records the send and the local echo
// use, what one answer can carry back, and the texts of failed uploads. Nothing here touches a
// canvas or the shell.

import { formatSize } from '../lib/format.js';
import { formatElapsed } from './recording.js';

export const FULL_MAX_SIDE = 2560;
export const FULL_QUALITY = 0.85;
export const MINI_MAX_SIDE = 320;
export const MINI_QUALITY = 0.8;
export const TINY_WIDTH = 4;
export const TINY_HEIGHT = 3;
export const TINY_MAX_SIDE = 64;

const MAGIC = [0x4b, 0x4d, 0x47, 0x31]; // "KMG1"

/** "KMG1", the two lengths as unsigned 32-bit little-endian, the full image, the mini image. */
export function packImagePair(full, mini) {
  const out = new Uint8Array(12 + full.length + mini.length);
  out.set(MAGIC, 0);
  const view = new DataView(out.buffer);
  view.setUint32(4, full.length, true);
  view.setUint32(8, mini.length, true);
  out.set(full, 12);
  out.set(mini, 12 + full.length);
  return out;
}

/** A side scaled so that the longer side is at most `max`; never enlarged, never below 1. */
export function scaledSize(width, height, max) {
  const longer = Math.max(width, height);
  const scale = longer > max ? max / longer : 1;
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

// C0 controls, DEL and C1 controls: a file system allows them in names, a header or a line of
// text does not, and the command takes a name holding one for no name at all.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]+/g;
// Format characters that show nothing of their own and change how the name around them reads, so
// that one name can pass for another ("счёт\u202Efdp.exe" shows as "счётexe.pdf"): the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) and the invisible
// ones (U+00AD, U+180E, U+200B-U+200D, U+2060-U+2065, U+206A-U+206F, U+FEFF, the tag characters
// U+E0000-U+E007F). The command layer and the shell's download names drop the same set.
const HIDDEN_FORMAT = /[\u00ad\u061c\u180e\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff\u{e0000}-\u{e007f}]/gu;

/**
 * A file's name as it goes up, shows and is saved: the hidden format characters dropped, each run
 * of control characters (a line break, a tab) written as one blank, so that the name and its
 * extension survive the way to the server; "" when nothing but white space is left.
 */
export function cleanFileName(name) {
  const text = String(name ?? '')
    .replace(HIDDEN_FORMAT, '')
    .replace(CONTROLS, ' ');
  return text.trim() === '' ? '' : text;
}

/** The name a file goes up under and the echo shows. */
export const uploadFileName = cleanFileName;

/** A file's name to show, or `fallback` when it has none (missing, empty or blank). */
export function fileLabel(name, fallback) {
  return cleanFileName(name) || fallback;
}

/** The accessible name of a picture's button: "Открыть фото", with the picture's name when it has one. */
export function openPhotoLabel(filename) {
  const name = cleanFileName(filename);
  return name ? `Открыть фото: ${name}` : 'Открыть фото';
}

const KIND_LABELS = Object.freeze({
  image: 'Фото',
  audio: 'Аудио',
  voice: 'Голосовое сообщение',
  video_message: 'Видео-кружок',
});

/** What an attachment of a kind is called where nothing else names it; "Файл" for any other. */
export function mediaKindLabel(kind) {
  return KIND_LABELS[kind] ?? 'Файл';
}

/**
 * The length a voice or round-video player shows, as "m:ss" in whole seconds: the medium's own
 * once it reports one (`ownSeconds`), before that the record's `duration_ms`; "" with neither.
 */
export function playerLength(durationMs, ownSeconds) {
  let seconds = null;
  if (Number.isFinite(ownSeconds) && ownSeconds > 0) seconds = ownSeconds;
  else if (Number.isFinite(durationMs) && durationMs >= 0) seconds = durationMs / 1000;
  return seconds === null ? '' : formatElapsed(seconds);
}

/** The file's name without its last extension; "image" when nothing remains. */
export function baseName(name) {
  const text = String(name ?? '');
  const dot = text.lastIndexOf('.');
  const stem = dot >= 0 && dot < text.length - 1 ? text.slice(0, dot) : text;
  return stem === '' ? 'image' : stem;
}

/** The name a re-encoded picture is uploaded under: its base name and the full image's extension. */
export function pictureUploadName(name, extension) {
  return `${baseName(uploadFileName(name))}.${extension}`;
}

function record(chatId, uploadKey, kind, fields) {
  return {
    attachment_id: 0,
    media_kind: kind,
    mini_ref: null,
    full_ref: `media/${String(chatId)}/${String(uploadKey)}/full`,
    blur_ref: null,
    blurhash: null,
    width: null,
    height: null,
    duration_ms: null,
    waveform: [],
    size_bytes: 0,
    filename: null,
    ...fields,
  };
}

/** The record of an uploaded picture (a single one or an album item). */
export function pictureAttachment(chatId, uploadKey, { blurhash, width, height, fullLength, miniLength, filename }) {
  return record(chatId, uploadKey, 'image', {
    mini_ref: `media/${String(chatId)}/${String(uploadKey)}/mini`,
    blurhash,
    width,
    height,
    size_bytes: fullLength + miniLength,
    filename,
  });
}

/** The record of an uploaded file or recording, sent as its own bytes. */
export function rawAttachment(chatId, uploadKey, { kind, size, filename }) {
  return record(chatId, uploadKey, kind, { size_bytes: size, filename });
}

// --- Tiny preview ---------------------------------------------------------------------------

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

/** Standard base64 with padding. */
export function base64Encode(bytes) {
  let out = '';
  let i = 0;
  for (; i + 3 <= bytes.length; i += 3) {
    const v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += B64[(v >> 18) & 63] + B64[(v >> 12) & 63] + B64[(v >> 6) & 63] + B64[v & 63];
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const v = (bytes[i] << 16) | (rest === 2 ? bytes[i + 1] << 8 : 0);
    out += B64[(v >> 18) & 63] + B64[(v >> 12) & 63] + (rest === 2 ? B64[(v >> 6) & 63] : '=') + '=';
  }
  return out;
}

/**
 * The HTML standard's forgiving base64 decode (what atob does): ASCII white space is dropped,
 * padding is optional but must be right when present, bits left over at the end are dropped.
 * null when it fails.
 */
export function forgivingBase64Decode(text) {
  let data = String(text).replace(/[\t\n\f\r ]/g, '');
  if (data.length % 4 === 0) {
    if (data.endsWith('==')) data = data.slice(0, -2);
    else if (data.endsWith('=')) data = data.slice(0, -1);
  }
  if (data.length % 4 === 1 || /[^A-Za-z0-9+/]/.test(data)) return null;
  const out = new Uint8Array(Math.floor((data.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let at = 0;
  for (const ch of data) {
    buffer = (buffer << 6) | B64.indexOf(ch);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (buffer >> bits) & 0xff;
      buffer &= (1 << bits) - 1;
    }
  }
  return out;
}

/** "v1:" W "x" H ":" and the base64 of the W*H RGB triples. */
export function tinyPreviewText(width, height, rgb) {
  return `v1:${width}x${height}:${base64Encode(rgb)}`;
}

/** The RGB triples of a 4-byte-per-pixel RGBA buffer, in the same order. */
export function rgbOfRgba(rgba) {
  const out = new Uint8Array((rgba.length / 4) * 3);
  for (let p = 0, q = 0; p < rgba.length; p += 4, q += 3) {
    out[q] = rgba[p];
    out[q + 1] = rgba[p + 1];
    out[q + 2] = rgba[p + 2];
  }
  return out;
}

/**
 * A tiny preview string read back: {width, height, rgb}, or null for anything that is not one
 * (another version, a side of 0 or above 64, bad base64, a payload of the wrong length).
 */
export function parseTinyPreview(text) {
  if (typeof text !== 'string' || text === '') return null;
  const match = /^v1:([0-9]+)x([0-9]+):([\s\S]+)$/.exec(text);
  if (!match) return null;
  const width = Number(match[1]);
  const height = Number(match[2]);
  if (width < 1 || height < 1 || width > TINY_MAX_SIDE || height > TINY_MAX_SIDE) return null;
  const rgb = forgivingBase64Decode(match[3]);
  if (rgb === null || rgb.length !== width * height * 3) return null;
  return { width, height, rgb };
}

// --- What one answer carries ---------------------------------------------------------------
//
// The server gives a medium back in one answer: its bytes a JSON array of decimal numbers in one
// frame of at most 16 MiB, of which 1 KiB is kept for the rest of the answer. What would not fit
// uploads fine and then can never be read, so it is refused before the upload. A picture comes
// back as its full and its mini image, each in its own answer.

export const ANSWER_LIMIT = 16 * 1024 * 1024;
export const ANSWER_ENVELOPE = 1024;
const ARRAY_BUDGET = ANSWER_LIMIT - ANSWER_ENVELOPE;

const DIGITS = Uint8Array.from({ length: 256 }, (_, b) => (b >= 100 ? 3 : b >= 10 ? 2 : 1));

/** The length of `bytes` written as a JSON array of numbers: "[0,17,255]". */
export function answerArrayLength(bytes) {
  if (bytes.length === 0) return 2;
  let n = 1 + bytes.length;
  for (let i = 0; i < bytes.length; i += 1) n += DIGITS[bytes[i]];
  return n;
}

/** The length of the longest beginning of `bytes` that one answer carries. */
export function largestFittingSize(bytes) {
  let length = 1;
  let i = 0;
  for (; i < bytes.length; i += 1) {
    const next = length + DIGITS[bytes[i]] + 1;
    if (next > ARRAY_BUDGET) break;
    length = next;
  }
  return i;
}

/** The refused upload: what the composer's error line says. */
export class MediaTooLarge extends Error {
  constructor(size, largest) {
    super(tooLargeText(size, largest));
    this.size = size;
    this.largest = largest;
  }
}

/**
 * Throws MediaTooLarge for the first of `parts` (each a Uint8Array that is read back in one
 * answer) that would not fit.
 */
export function checkOneAnswer(...parts) {
  for (const part of parts) {
    if (answerArrayLength(part) > ARRAY_BUDGET) throw new MediaTooLarge(part.length, largestFittingSize(part));
  }
}

// Cut down, never rounded up: the size named must still fit.
function sizeAtMost(bytes) {
  if (bytes < 1024) return `${bytes} Б`;
  const [value, unit] = bytes < 1024 * 1024 ? [bytes / 1024, 'КБ'] : [bytes / (1024 * 1024), 'МБ'];
  const shown = value < 10 ? (Math.floor(value * 10) / 10).toFixed(1) : String(Math.floor(value));
  return `${shown} ${unit}`;
}

/** "Файл слишком большой …": the file's size and the largest one like it that can be sent. */
export function tooLargeText(size, largest) {
  return (
    `Файл слишком большой (${formatSize(size)}): получатель не сможет его скачать. ` +
    `Такой файл можно отправить размером не больше ${sizeAtMost(largest)}.`
  );
}

// --- Failures -------------------------------------------------------------------------------

/** The error line's text for a failed upload; only texts are looked into. */
export function uploadErrorText(failure) {
  if (failure instanceof MediaTooLarge) return failure.message;
  const text = typeof failure === 'string' ? failure : '';
  if (text.includes('codec_locked')) return 'Этот формат пока не поддержан (кодек в разработке).';
  if (text.includes('forbidden')) return 'Загрузка этого файла запрещена.';
  if (text.includes('too_large') || text.includes('size')) return 'Файл слишком большой.';
  return 'Не удалось загрузить файл.';
}

/** An internal failure of the page's own work: not a text, so the user sees the general line. */
export class MediaError extends Error {}

// --- Console lines --------------------------------------------------------------------------

const kib = (bytes) => Math.trunc(bytes / 1024);
const ms = (value) => Math.trunc(value);

export function pictureUploadLine({ name, kind, sourceSize, fullSize, miniSize, previewLength, reencodeMs, packMs, uploadMs, totalMs }) {
  return (
    `[media] upload "${name}" (${kind}, конверт): вход=${kib(sourceSize)}КБ → full/mini=${kib(fullSize)}/${kib(miniSize)}КБ ` +
    `blurhash=${previewLength}б | перекод=${ms(reencodeMs)}мс упаковка=${ms(packMs)}мс upload=${ms(uploadMs)}мс ИТОГО=${ms(totalMs)}мс`
  );
}

export function rawUploadLine({ name, kind, size, readMs, uploadMs, totalMs }) {
  return (
    `[media] upload "${name}" (${kind}, raw): вход=${kib(size)}КБ | сериализация=${ms(readMs)}мс ` +
    `upload=${ms(uploadMs)}мс ИТОГО=${ms(totalMs)}мс`
  );
}
