import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  EMOJI,
  TYPING_NOTICE_MS,
  canSend,
  createTypingNotice,
  insertEmoji,
  kindForMime,
  leftOutNote,
  pickerChoice,
  placeholderFor,
  sendDecision,
} from '../../src/main/composer.js';
import { localEcho, replyPreview, sentSnippet } from '../../src/main/chats.js';
import { messagesWithEntry } from '../../src/main/openChatRecord.js';
import { areaHeight } from '../../src/lib/textarea.js';

const PICTURE = { attachment_id: 0, media_kind: 'image', blurhash: 'v1:4x3:AAAA', filename: 'a.webp' };
const SINGLE = { uploadId: 77, attachment: PICTURE };
const ALBUM = [
  { uploadId: 1, previewUrl: 'blob:1', attachment: PICTURE },
  { uploadId: 2, previewUrl: 'blob:2', attachment: PICTURE },
];
const idle = { sending: false, uploading: false, recording: false, text: '', single: null, album: [] };

test('what a send hands on: the album first, then the single medium, then the trimmed text; nothing while busy', () => {
  const cases = [
    [{ text: '  привет  ' }, { kind: 'text', text: 'привет' }],
    [{ text: ' \n\t ' }, { kind: 'none' }],
    [{ text: '   ', single: SINGLE }, { kind: 'media', caption: '' }],
    [{ text: ' подпись ', single: SINGLE }, { kind: 'media', caption: 'подпись' }],
    [{ text: 'к альбому', single: SINGLE, album: ALBUM }, { kind: 'album', caption: 'к альбому' }],
    [{ text: 'текст', sending: true }, { kind: 'none' }],
    [{ text: 'текст', uploading: true, single: SINGLE }, { kind: 'none' }],
    // A running recording does not stop Enter: only the button waits for it.
    [{ text: 'текст', recording: true }, { kind: 'text', text: 'текст' }],
    // Nothing goes into a chat whose messages could not be loaded.
    [{ text: 'текст', unloaded: true }, { kind: 'none' }],
    [{ single: SINGLE, unloaded: true }, { kind: 'none' }],
  ];
  for (const [state, want] of cases) {
    assert.deepEqual(sendDecision({ ...idle, ...state }), want, JSON.stringify(state));
  }
});

test('the send button: enabled only with something to send and nothing in flight, uploading or recording', () => {
  const cases = [
    [{ text: 'a' }, true],
    [{ text: '   ' }, false],
    [{ single: SINGLE }, true],
    [{ album: ALBUM }, true],
    [{ text: 'a', sending: true }, false],
    [{ text: 'a', uploading: true }, false],
    [{ text: 'a', recording: true }, false],
    [{ single: SINGLE, recording: true }, false],
    [{ text: 'a', unloaded: true }, false],
  ];
  for (const [state, want] of cases) assert.equal(canSend({ ...idle, ...state }), want, JSON.stringify(state));
  assert.equal(placeholderFor(SINGLE), 'Добавить подпись…');
  assert.equal(placeholderFor(null), 'Написать сообщение…');
});

test('a picked emoji: over the selection or at the caret in a focused field, else at the end', () => {
  const cases = [
    ['привет мир', { focused: true, start: 7, end: 10 }, { text: 'привет 😀', caret: 9 }],
    ['привет мир', { focused: true, start: 0, end: 0 }, { text: '😀привет мир', caret: 2 }],
    ['привет мир', { focused: true, start: 10, end: 7 }, { text: 'привет 😀', caret: 9 }],
    ['ab', { focused: true, start: 5, end: 9 }, { text: 'ab😀', caret: 4 }],
    ['привет мир', { focused: false, start: 2, end: 4 }, { text: 'привет мир😀', caret: null }],
  ];
  for (const [text, where, want] of cases) assert.deepEqual(insertEmoji(text, '😀', where), want, JSON.stringify(where));
  assert.equal(EMOJI.length, 40);
  assert.equal(new Set(EMOJI).size, 40);
  assert.equal(EMOJI[24], '\u2764\uFE0F', 'the heart keeps its emoji presentation selector');
});

test('the media kind of a file from outside, and what each picker uploads', () => {
  assert.deepEqual(kindForMime('image/png'), { kind: 'image', picture: true });
  assert.deepEqual(kindForMime('audio/ogg'), { kind: 'audio', picture: false });
  for (const other of ['video/mp4', 'application/pdf', '', undefined, 'text/image/x']) {
    assert.deepEqual(kindForMime(other), { kind: 'document', picture: false }, String(other));
  }
  const files = (n) => Array.from({ length: n }, (_, i) => ({ name: `f${i}` }));
  assert.deepEqual(pickerChoice('photo', []), { kind: 'none' });
  assert.deepEqual(pickerChoice('photo', files(1)), { kind: 'file', file: { name: 'f0' }, mediaKind: 'image', picture: true, leftOut: 0 });
  const twelve = pickerChoice('photo', files(12));
  assert.equal(twelve.kind, 'album');
  assert.deepEqual(twelve.files.map((f) => f.name), files(10).map((f) => f.name), 'the first ten, in order');
  assert.equal(twelve.leftOut, 2);
  assert.equal(pickerChoice('photo', files(10)).leftOut, 0);
  // A picture chosen through the other pickers is their kind, not a picture.
  assert.deepEqual(pickerChoice('file', files(2)), { kind: 'file', file: { name: 'f0' }, mediaKind: 'document', picture: false, leftOut: 1 });
  assert.deepEqual(pickerChoice('audio', files(1)), { kind: 'file', file: { name: 'f0' }, mediaKind: 'audio', picture: false, leftOut: 0 });
});

test('the line on what was left out: the album\'s pictures and the files beyond the one, in Russian\'s three forms', () => {
  const cases = [
    ['album', 0, ''],
    ['album', -1, ''],
    ['album', 1, 'В альбоме не больше 10 фото: ещё 1 фото пропущено.'],
    ['album', 2, 'В альбоме не больше 10 фото: ещё 2 фото пропущены.'],
    ['album', 15, 'В альбоме не больше 10 фото: ещё 15 фото пропущены.'],
    ['album', 21, 'В альбоме не больше 10 фото: ещё 21 фото пропущено.'],
    ['file', 0, ''],
    ['file', 1, 'Можно прикрепить один файл: ещё 1 файл пропущен.'],
    ['file', 2, 'Можно прикрепить один файл: ещё 2 файла пропущены.'],
    ['file', 4, 'Можно прикрепить один файл: ещё 4 файла пропущены.'],
    ['file', 5, 'Можно прикрепить один файл: ещё 5 файлов пропущены.'],
    ['file', 11, 'Можно прикрепить один файл: ещё 11 файлов пропущены.'],
    ['file', 12, 'Можно прикрепить один файл: ещё 12 файлов пропущены.'],
    ['file', 21, 'Можно прикрепить один файл: ещё 21 файл пропущен.'],
    ['file', 22, 'Можно прикрепить один файл: ещё 22 файла пропущены.'],
    ['file', 111, 'Можно прикрепить один файл: ещё 111 файлов пропущены.'],
  ];
  for (const [what, count, want] of cases) assert.equal(leftOutNote(what, count), want, `${what} ${count}`);
});

test('the typing notice: one start while typing, renewed by each edit, a stop 2 s after the last and at once on stop', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const sent = [];
  const notice = createTypingNotice((on) => sent.push(on), globalThis);

  notice.edited('п');
  notice.edited('пр');
  assert.deepEqual(sent, [true], 'one start for a run of edits');
  t.mock.timers.tick(TYPING_NOTICE_MS - 1);
  notice.edited('при');
  t.mock.timers.tick(TYPING_NOTICE_MS - 1);
  assert.deepEqual(sent, [true], 'each edit starts the 2 s again');
  t.mock.timers.tick(1);
  assert.deepEqual(sent, [true, false], 'the stop 2 s after the last edit');
  t.mock.timers.tick(10 * TYPING_NOTICE_MS);
  assert.deepEqual(sent, [true, false]);

  notice.edited('x');
  notice.edited('   ');
  assert.deepEqual(sent, [true, false, true, false], 'an empty text stops at once');
  notice.stop();
  assert.deepEqual(sent, [true, false, true, false], 'a stop with the notice down sends nothing');

  notice.start();
  assert.equal(notice.up, true);
  notice.stop();
  t.mock.timers.tick(10 * TYPING_NOTICE_MS);
  assert.deepEqual(sent, [true, false, true, false, true, false], 'a stopped notice leaves no timer behind');
});

test('the text area grows to six lines of content, padding and borders on top, in rem, scrolling beyond', () => {
  const m = (lines) => ({ scrollHeight: 24 * lines + 20, linePx: 24, paddingPx: 20, bordersPx: 2, rootPx: 16 });
  assert.deepEqual(areaHeight(m(1), 6), { height: `${46 / 16}rem`, scroll: false });
  assert.deepEqual(areaHeight(m(6), 6), { height: `${166 / 16}rem`, scroll: false });
  assert.deepEqual(areaHeight(m(9), 6), { height: `${166 / 16}rem`, scroll: true });
  assert.deepEqual(areaHeight({ ...m(1), rootPx: NaN }, 6), { height: '46rem', scroll: false }, 'unreadable root size: 1');
});

test('the local echo: text with its reply, one medium under the message id, an album under id × 1000 + place', () => {
  const profile = { account_id: 1, tenant_id: 202, display_name: 'Анна' };
  const answer = { container_tenant_id: 11, message_id: 42, seq: 9 };
  const base = { message_id: 42, seq: 9, author_id: 202, author_name: 'Анна', timestamp_ms: 5, reactions: [] };

  assert.deepEqual(localEcho(answer, profile, { text: 'да', replyTo: 7, replyPreview: 'вопрос' }, 5), {
    ...base, text: 'да', reply_to: 7, reply_preview: 'вопрос', attachments: [],
  });
  assert.deepEqual(localEcho(answer, profile, { caption: '', attachment: PICTURE }, 5), {
    ...base, text: '', reply_to: null, reply_preview: null, attachments: [{ ...PICTURE, attachment_id: 42 }],
  });
  const three = [PICTURE, PICTURE, PICTURE];
  assert.deepEqual(
    localEcho(answer, profile, { caption: 'горы', attachments: three }, 5).attachments.map((a) => a.attachment_id),
    [42000, 42001, 42002],
  );

  const loaded = [{ message_id: 7, seq: 3, text: 'вопрос' }, { message_id: 8, seq: 4, text: null }];
  assert.equal(replyPreview(loaded, 7), 'вопрос');
  assert.equal(replyPreview(loaded, 8), null, 'a quoted message without text');
  assert.equal(replyPreview(loaded, 99), null, 'not loaded');
  assert.equal(replyPreview(loaded, null), null);

  const echo = localEcho(answer, profile, { text: 'да' }, 5);
  const sent = { kind: 'sent', message: echo };
  assert.equal(messagesWithEntry([...loaded, { message_id: 42, seq: 9 }], sent).length, 3, 'already listed by its push');
  assert.deepEqual(messagesWithEntry(loaded, sent), [...loaded, echo]);
});

test('the chat row after a send: the text or caption, else the kind of the medium or the number of pictures', () => {
  const kind = (media_kind) => ({ caption: '', attachment: { media_kind } });
  const cases = [
    [{ text: 'слово' }, 'слово'],
    [{ caption: 'подпись', attachment: { media_kind: 'image' } }, 'подпись'],
    [kind('image'), 'Фото'],
    [kind('audio'), 'Аудио'],
    [kind('voice'), 'Голосовое сообщение'],
    [kind('video_message'), 'Видео-кружок'],
    [kind('document'), 'Файл'],
    [kind('что-то'), 'Файл'],
    [{ caption: '', attachments: [PICTURE, PICTURE, PICTURE] }, '3 фото'],
    [{ caption: 'поход', attachments: [PICTURE] }, 'поход'],
  ];
  for (const [sent, want] of cases) assert.equal(sentSnippet(sent), want, JSON.stringify(sent));
});
