// The composer's decisions as plain functions: what a send hands on, when the send button is
// enabled, where a picked emoji goes, what a picker's choice uploads and the typing notice's
// timer. The component only wires them to the page.

export const TYPING_NOTICE_MS = 2000;
export const MAX_ROWS = 6;
export const ALBUM_MAX = 10;

/**
 * What the main screen's send operations answer: true once the message is on the server, false
 * when it was refused or could not go, SEND_UNSURE when no answer came in time (it may have gone),
 * SEND_UNKNOWN when a second send of the same could not find out whether the first arrived and so
 * sent nothing.
 */
export const SEND_UNSURE = 'unsure';
export const SEND_UNKNOWN = 'unknown';
/** The check of a second send was answered with an error: nothing was sent; the user decides. */
export const SEND_UNCHECKED = 'unchecked';
/** Shown over the field while its text waits for the server's answer. */
export const SENDING_MARK = 'Отправляется…';
/** Shown over the field while a second send of the same first reads the chat for the first one. */
export const CHECKING_MARK = 'Проверяем, не доставлено ли сообщение…';
/** Shown over what a send kept after it got no answer in time. */
export const UNSURE_NOTE =
  'Ответ сервера не пришёл: сообщение могло быть доставлено. Повторная отправка сначала проверит, нет ли его уже в чате.';
/** Shown over what a second send kept when its check got no answer either. */
export const UNKNOWN_NOTE =
  'Сервер не ответил и на проверку: сообщение не отправлено повторно, чтобы не было копии. Попробуйте позже.';
/** Shown over what a second send kept when the server answered its check with an error (`error`, as shown). */
export function uncheckedNote(error) {
  const why = String(error ?? '').trim();
  return `Не удалось проверить, доставлено ли сообщение${why === '' ? '' : `: ${why}`}. Если его нет в чате, отправьте снова: оно уйдёт без проверки.`;
}
/** Shown while the chat's messages could not be loaded: nothing is sent into it. */
export const NOT_LOADED_NOTE = 'Сообщения чата не загрузились, отправить нельзя: загрузите их кнопкой «Повторить».';

export const EMOJI = Object.freeze([
  '😀', '😁', '😂', '🤣', '😊', '😍', '😘', '😎',
  '🤔', '😐', '😏', '😢', '😭', '😡', '🥳', '😴',
  '👍', '👎', '👌', '🙏', '👏', '💪', '🤝', '🫡',
  '\u2764\uFE0F', '🔥', '✨', '🎉', '💯', '⚡', '✅', '❌',
  '🍺', '☕', '🍕', '🎁', '🚀', '💰', '📌', '👀',
]);

/**
 * What a send hands on, first match wins: the album, else the single uploaded medium, else the
 * text; `none` when there is nothing to send, a send or an upload is already running, or the chat's
 * messages could not be loaded (`unloaded`: nothing goes into a chat the user cannot see).
 *   state {sending, uploading, unloaded, text (as typed), single ({uploadId, attachment} or null), album (items)}
 * The text and the caption are the typed text without white space at either end.
 */
export function sendDecision({ sending, uploading, unloaded = false, text, single, album }) {
  if (sending || uploading || unloaded) return { kind: 'none' };
  const trimmed = String(text ?? '').trim();
  if (album.length > 0) return { kind: 'album', caption: trimmed };
  if (single) return { kind: 'media', caption: trimmed };
  if (trimmed !== '') return { kind: 'text', text: trimmed };
  return { kind: 'none' };
}

/** The send button: nothing in flight, uploading or recording, a chat that loaded, and something to send. */
export function canSend({ sending, uploading, recording, unloaded = false, text, single, album }) {
  if (sending || uploading || recording || unloaded) return false;
  return String(text ?? '').trim() !== '' || single !== null || album.length > 0;
}

/** A pending single attachment asks for a caption; otherwise (albums too) for a message. */
export function placeholderFor(single) {
  return single ? 'Добавить подпись…' : 'Написать сообщение…';
}

/**
 * Where a picked emoji goes. With the field focused it replaces the selection (or goes in at
 * the caret) and the caret follows it; otherwise it goes at the end.
 * Answers {text, caret}; caret is null when the field was not focused.
 */
export function insertEmoji(text, emoji, { focused, start, end }) {
  if (!focused) return { text: text + emoji, caret: null };
  const from = Math.max(0, Math.min(start, end, text.length));
  const to = Math.min(Math.max(start, end), text.length);
  return { text: text.slice(0, from) + emoji + text.slice(to), caret: from + emoji.length };
}

/** The media kind of a file from outside by its MIME type; pictures are re-encoded. */
export function kindForMime(type) {
  const mime = String(type ?? '');
  if (mime.startsWith('image/')) return { kind: 'image', picture: true };
  if (mime.startsWith('audio/')) return { kind: 'audio', picture: false };
  return { kind: 'document', picture: false };
}

/**
 * The picture a paste uploads, or null: the clipboard's first file of an "image/" type, else its
 * first item of kind file with such a type. One without a name becomes "clipboard.png" (an empty
 * type "image/png").
 */
export function pastedPicture(clipboard) {
  if (!clipboard) return null;
  const isPicture = (f) => f != null && String(f.type ?? '').startsWith('image/');
  let file = [...(clipboard.files ?? [])].find(isPicture) ?? null;
  if (!file) {
    const item = [...(clipboard.items ?? [])].find((i) => i.kind === 'file' && String(i.type ?? '').startsWith('image/'));
    file = item?.getAsFile() ?? null;
  }
  if (!file) return null;
  if (file.name !== '') return file;
  return new File([file], 'clipboard.png', { type: file.type || 'image/png' });
}

/**
 * What a choice in one of the three pickers uploads: several pictures are an album (at most ten,
 * in their order), one file is a single upload of the picker's kind; nothing chosen is nothing.
 * `leftOut` counts the chosen files that do not go up.
 *   picker "photo" | "audio" | "file"
 */
export function pickerChoice(picker, files) {
  const list = [...(files ?? [])];
  if (list.length === 0) return { kind: 'none' };
  if (picker === 'photo' && list.length > 1) {
    return { kind: 'album', files: list.slice(0, ALBUM_MAX), leftOut: Math.max(0, list.length - ALBUM_MAX) };
  }
  const single = {
    photo: { mediaKind: 'image', picture: true },
    audio: { mediaKind: 'audio', picture: false },
    file: { mediaKind: 'document', picture: false },
  }[picker];
  return { kind: 'file', file: list[0], ...single, leftOut: list.length - 1 };
}

// Russian's three forms of a word after a number: 1, 21 | 2-4, 22-24 | 0, 5-20, 25-30.
function countForm(n, [one, few, many]) {
  const tens = n % 100;
  const units = n % 10;
  if (units === 1 && tens !== 11) return one;
  if (units >= 2 && units <= 4 && (tens < 12 || tens > 14)) return few;
  return many;
}

/**
 * The composer's line for chosen files that do not go up (the limits stay: an album of ten
 * pictures, one file otherwise); "" when nothing was left out.
 *   what "album" | "file"
 */
export function leftOutNote(what, count) {
  if (!(count > 0)) return '';
  if (what === 'album') {
    return `В альбоме не больше ${ALBUM_MAX} фото: ещё ${count} фото ${countForm(count, ['пропущено', 'пропущены', 'пропущены'])}.`;
  }
  return `Можно прикрепить один файл: ещё ${count} ${countForm(count, ['файл пропущен', 'файла пропущены', 'файлов пропущены'])}.`;
}

/**
 * The typing notice of one composer: one start while the user keeps typing, a stop once
 * `TYPING_NOTICE_MS` have passed since the last start, and at once on `stop`.
 *   send(flag)  called with true when the notice goes up and false when it goes down
 *   timers      {setTimeout, clearTimeout}, the page's own unless a test brings a clock
 */
export function createTypingNotice(send, timers = globalThis) {
  let up = false;
  let timer = null;

  function cancel() {
    if (timer !== null) timers.clearTimeout(timer);
    timer = null;
  }

  function stop() {
    cancel();
    if (!up) return;
    up = false;
    send(false);
  }

  function start() {
    if (!up) {
      up = true;
      send(true);
    }
    cancel();
    timer = timers.setTimeout(() => {
      timer = null;
      stop();
    }, TYPING_NOTICE_MS);
  }

  return {
    start,
    stop,
    /** An edit of the text: a non-empty text keeps the notice up, an empty one takes it down. */
    edited(text) {
      if (String(text ?? '').trim() !== '') start();
      else stop();
    },
    get up() {
      return up;
    },
  };
}
