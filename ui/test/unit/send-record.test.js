import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SEND_UNCHECKED, SEND_UNKNOWN, SEND_UNSURE } from '../../src/main/composer.js';
import { keepDraft, keepSends, keptSends, pendingKey, pendingUploads, readDraft, settleSent } from '../../src/main/kept.js';
import {
  CHECKING,
  CONFIRMED,
  FAILED,
  PENDING,
  UNCHECKED,
  UNKNOWN,
  UNSURE,
  beginSend,
  carries,
  findSent,
  leftAfterSent,
  outcomeOf,
  reduceSend,
  sameContent,
  sendContent,
} from '../../src/main/sendRecord.js';

const ME = 202;
const CHAT = 7;
const TIMEOUT = 'истёк таймаут ожидания ответа сервера';
const ANSWER_LOST = 'KNET_DISCONNECTED: соединение закрыто (ответ не придёт)';
const NOT_SENT = 'KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)';
const att = (upload) => ({ attachment_id: 0, media_kind: 'image', full_ref: `media/${CHAT}/${upload}/full` });
const TEXT = sendContent({ text: 'привет', replyTo: null, replyPreview: null });
const PICTURE = sendContent({ caption: 'вид', attachment: att(77) });
const ALBUM = sendContent({ caption: '', attachments: [att(81), att(82)] });

const record = (state, content = TEXT, fields = {}) => ({ id: 1, chatId: CHAT, content, afterSeq: 10, state, ...fields });
const message = (seq, fields = {}) => ({
  kind: 'MessageAppended',
  container_tenant_id: CHAT,
  message_id: 900 + seq,
  seq,
  author_id: ME,
  text: 'привет',
  attachments: [],
  ...fields,
});

test('sendContent and sameContent: a text by its text, media by their uploads in order, whatever the caption', () => {
  assert.deepEqual(TEXT, { kind: 'text', text: 'привет', kept: 'привет' });
  assert.deepEqual(PICTURE, { kind: 'media', refs: ['media/7/77/full'], kept: 'вид' });
  assert.deepEqual(ALBUM.refs, ['media/7/81/full', 'media/7/82/full']);
  const cases = [
    ['the same text', TEXT, sendContent({ text: 'привет' }), true],
    ['another text', TEXT, sendContent({ text: 'привет!' }), false],
    ['the same upload, another caption', PICTURE, sendContent({ caption: 'другая', attachment: att(77) }), true],
    ['another upload', PICTURE, sendContent({ caption: 'вид', attachment: att(78) }), false],
    ['an album in another order', ALBUM, sendContent({ caption: '', attachments: [att(82), att(81)] }), false],
    ['one picture of the album', ALBUM, sendContent({ caption: '', attachment: att(81) }), false],
    ['a text and a caption alike', sendContent({ text: 'вид' }), PICTURE, false],
    ['uploads without a ref are never the same', sendContent({ caption: '', attachment: {} }), sendContent({ caption: '', attachment: {} }), false],
  ];
  for (const [what, a, b, want] of cases) assert.equal(sameContent(a, b), want, what);
});

test('carries: the user\'s own message with exactly that text and no attachment, or exactly those uploads', () => {
  const pictured = { text: 'вид', attachments: [att(77)] };
  const cases = [
    ['own text', message(11), TEXT, true],
    ['another author', message(11, { author_id: 303 }), TEXT, false],
    ['another text', message(11, { text: 'привет!' }), TEXT, false],
    ['the text as a caption', message(11, pictured), sendContent({ text: 'вид' }), false],
    ['own picture, any caption', message(11, { ...pictured, text: '' }), PICTURE, true],
    ['another upload', message(11, { attachments: [att(78)] }), PICTURE, false],
    ['the album', message(11, { attachments: [att(81), att(82)] }), ALBUM, true],
    ['part of the album', message(11, { attachments: [att(81)] }), ALBUM, false],
    ['no attachments listed', message(11, { attachments: null }), PICTURE, false],
  ];
  for (const [what, m, content, want] of cases) assert.equal(carries(m, ME, content), want, what);
});

test('beginSend: the same content after an unsure send is checked first, from the first send\'s seq; anything else is sent', () => {
  const fresh = (content, afterSeq = 30) => ({ id: 2, chatId: CHAT, content, afterSeq });
  const cases = [
    ['no send before', null, TEXT, 'send', PENDING, 30],
    ['after an unsure one', record(UNSURE), TEXT, 'check', CHECKING, 10],
    ['after a check that got no answer', record(UNKNOWN), TEXT, 'check', CHECKING, 10],
    ['after an unsure picture, its upload again', record(UNSURE, PICTURE), sendContent({ caption: 'иначе', attachment: att(77) }), 'check', CHECKING, 10],
    ['after an unsure one, another text', record(UNSURE), sendContent({ text: 'другое' }), 'send', PENDING, 30],
    ['after a confirmed one, the same text', record(CONFIRMED), TEXT, 'send', PENDING, 30],
    ['after a failed one, the same text', record(FAILED), TEXT, 'send', PENDING, 30],
    // The check was answered with an error and said so: the user sends again knowingly, and a later
    // check still looks after the first send.
    ['after a check answered with an error, the same text', record(UNCHECKED), TEXT, 'send', PENDING, 10],
    ['after a check answered with an error, another text', record(UNCHECKED), sendContent({ text: 'другое' }), 'send', PENDING, 30],
  ];
  for (const [what, current, content, step, state, afterSeq] of cases) {
    const out = beginSend(current, fresh(content));
    assert.equal(out.step, step, what);
    assert.deepEqual([out.send.id, out.send.state, out.send.afterSeq], [2, state, afterSeq], what);
    assert.equal(out.send.content, content, `${what}: the send carries what is sent now`);
  }
});

test('reduceSend: every state by every event', () => {
  const pushed = (fields) => ({ type: 'pushed', message: message(11, fields), tenantId: ME });
  const checked = (messages) => ({ type: 'checked', messages, tenantId: ME });
  const listed = (messages) => ({ type: 'listed', messages, tenantId: ME });
  const cases = [
    [PENDING, { type: 'answered' }, CONFIRMED],
    [PENDING, { type: 'failed', error: TIMEOUT }, UNSURE],
    [PENDING, { type: 'failed', error: ` ${TIMEOUT}\n` }, UNSURE],
    [PENDING, { type: 'failed', error: 'сервер отклонил запрос [forbidden]' }, FAILED],
    [PENDING, { type: 'failed', error: 'KNET_DISCONNECTED: закрыто' }, FAILED],
    // The connection ended: after the request was posted it may have gone, before it certainly not.
    [PENDING, { type: 'failed', error: ANSWER_LOST }, UNSURE],
    [PENDING, { type: 'failed', error: NOT_SENT }, FAILED],
    [PENDING, pushed({}), CONFIRMED],
    [PENDING, pushed({ author_id: 303 }), PENDING],
    [PENDING, pushed({ container_tenant_id: 8 }), PENDING],
    [PENDING, pushed({ text: 'иначе' }), PENDING],
    [UNSURE, pushed({}), CONFIRMED],
    [UNKNOWN, pushed({}), CONFIRMED],
    [CHECKING, pushed({}), CONFIRMED],
    [UNSURE, { type: 'answered' }, UNSURE],
    [UNSURE, { type: 'failed', error: TIMEOUT }, UNSURE],
    [CHECKING, checked([message(11)]), CONFIRMED],
    [CHECKING, checked([message(9), message(10)]), PENDING],
    [CHECKING, checked([message(11, { author_id: 303 })]), PENDING],
    [CHECKING, checked(null), PENDING],
    // Its chat opened: the own copy after the base ends any unsettled send, as its push would.
    [UNSURE, listed([message(9), message(11)]), CONFIRMED],
    [UNKNOWN, listed([message(11)]), CONFIRMED],
    [UNCHECKED, listed([message(11)]), CONFIRMED],
    [PENDING, listed([message(11)]), CONFIRMED],
    [UNSURE, listed([message(10)]), UNSURE],
    [UNSURE, listed([message(11, { author_id: 303 })]), UNSURE],
    [FAILED, listed([message(11)]), FAILED],
    // A check without an answer says nothing; one the server answered with an error is its word.
    [CHECKING, { type: 'checkFailed', error: TIMEOUT }, UNKNOWN],
    [CHECKING, { type: 'checkFailed', error: ANSWER_LOST }, UNKNOWN],
    [CHECKING, { type: 'checkFailed', error: NOT_SENT }, UNKNOWN],
    [CHECKING, { type: 'checkFailed', error: 'сервер отклонил запрос [forbidden]: нет доступа', text: 'нет доступа' }, UNCHECKED],
    [CHECKING, { type: 'checkFailed', error: null }, UNCHECKED],
    [PENDING, { type: 'checkFailed', error: TIMEOUT }, PENDING],
    [UNCHECKED, pushed({}), CONFIRMED],
    [PENDING, checked([message(11)]), PENDING],
    [CONFIRMED, pushed({}), CONFIRMED],
    [CONFIRMED, { type: 'failed', error: TIMEOUT }, CONFIRMED],
    [FAILED, pushed({}), FAILED],
    [UNSURE, { type: 'unknown' }, UNSURE],
  ];
  for (const [from, event, to] of cases) {
    const before = record(from);
    const after = reduceSend(before, event);
    assert.equal(after.state, to, `${from} by ${JSON.stringify(event)}`);
    if (to === from) assert.equal(after, before, `${from} by ${event.type}: the same record when nothing changes`);
    assert.equal(before.state, from, 'the given record is left alone');
  }
  // A picture's send is ended by the user's own message with its upload.
  assert.equal(reduceSend(record(UNSURE, PICTURE), pushed({ text: '', attachments: [att(77)] })).state, CONFIRMED);
  assert.equal(reduceSend(record(UNSURE, PICTURE), pushed({ text: '', attachments: [att(78)] })).state, UNSURE);
  const refused = reduceSend(record(CHECKING), { type: 'checkFailed', error: 'сервер отклонил запрос [x]: y', text: 'сервер отклонил запрос [x]: y' });
  assert.equal(refused.checkError, 'сервер отклонил запрос [x]: y', 'the error kept for the note');
  // Confirmed by a message, a send lets go of that message's caption: the first copy's, when the
  // same picture went again under a changed one.
  const again = { ...record(CHECKING, PICTURE), content: { ...PICTURE, kept: 'вид, и ещё' } };
  const first = message(11, { text: 'вид', attachments: [att(77)] });
  assert.equal(reduceSend(again, checked([first])).content.kept, 'вид');
  assert.equal(reduceSend(again, pushed({ text: null, attachments: [att(77)] })).content.kept, '');
});

test('findSent: the user\'s own message with the content after the first send\'s seq', () => {
  const send = record(CHECKING);
  const list = [message(8), message(10), message(12, { author_id: 303 }), message(13), message(14)];
  assert.equal(findSent(list, send, ME).seq, 13, 'the own copies up to seq 10 were there before the send');
  assert.equal(findSent(list.slice(0, 3), send, ME), null);
  assert.equal(findSent(list, { ...send, afterSeq: 0 }, ME).seq, 8, 'after an empty chat, any');
  assert.equal(findSent(list, { ...send, afterSeq: null }, ME), null, 'with no seq known, none: it may be older than the send');
});

test('outcomeOf: what a composer is told, nothing while the send runs', () => {
  const cases = [
    [PENDING, null],
    [CHECKING, null],
    [CONFIRMED, true],
    [FAILED, false],
    [UNSURE, SEND_UNSURE],
    [UNKNOWN, SEND_UNKNOWN],
    [UNCHECKED, SEND_UNCHECKED],
  ];
  for (const [state, want] of cases) assert.equal(outcomeOf(record(state)), want, state);
});

test('keepSends: only unsettled outcomes outlive the screen, per account; a send still running when it ends is kept unsure', () => {
  const sends = { 7: record(UNSURE), 8: record(CONFIRMED, TEXT, { chatId: 8 }), 9: record(PENDING, TEXT, { chatId: 9 }), 10: record(UNCHECKED, TEXT, { chatId: 10 }) };
  keepSends(501, sends);
  assert.deepEqual(Object.keys(keptSends(501)), ['7', '10']);
  assert.deepEqual(keptSends(502), {}, 'another account');
  keepSends(501, sends, { ending: true });
  assert.deepEqual(Object.entries(keptSends(501)).map(([id, s]) => [id, s.state]), [['7', UNSURE], ['9', UNSURE], ['10', UNCHECKED]]);
  assert.equal(sends[9].state, PENDING, 'the given records are left alone');
  keepSends(501, { 7: record(CONFIRMED) });
  assert.deepEqual(keptSends(501), {});
});

test('leftAfterSent: what a send known to be on the server leaves in a composer is what it did not carry', () => {
  const refs = (...uploads) => uploads.map((u) => att(u).full_ref);
  const cases = [
    ['its text, untouched', { text: 'привет', refs: [] }, TEXT, { text: '', dropUploads: false }],
    ['its text with blanks around it', { text: '  привет\n', refs: [] }, TEXT, { text: '', dropUploads: false }],
    ['a text changed since', { text: 'привет, Боря', refs: [] }, TEXT, { text: 'привет, Боря', dropUploads: false }],
    ['its picture and caption', { text: 'вид', refs: refs(77) }, PICTURE, { text: '', dropUploads: true }],
    ['its picture, the caption changed ("a" -> "a, b")', { text: 'вид, и ещё', refs: refs(77) }, PICTURE, { text: 'вид, и ещё', dropUploads: true }],
    ['another picture with the same caption', { text: 'вид', refs: refs(78) }, PICTURE, { text: 'вид', dropUploads: false }],
    ['its picture removed, the caption kept', { text: 'вид', refs: [] }, PICTURE, { text: 'вид', dropUploads: false }],
    ['its album', { text: '', refs: refs(81, 82) }, ALBUM, { text: '', dropUploads: true }],
    ['part of its album', { text: '', refs: refs(81) }, ALBUM, { text: '', dropUploads: false }],
  ];
  for (const [what, held, content, want] of cases) assert.deepEqual(leftAfterSent(held, content), want, what);
});

test('settleSent: the one rule applied to what a composer gone left in the draft and the kept upload, per account and chat', () => {
  const account = 701;
  const key = pendingKey(account, CHAT);
  const cases = [
    ['the picture and its caption', 'вид', { uploadId: 77, attachment: att(77), previewName: 'вид.jpg' }, PICTURE, '', false],
    ['another picture kept since', 'вид', { uploadId: 78, attachment: att(78), previewName: 'другой.jpg' }, PICTURE, 'вид', true],
    ['the album', 'к альбому', { album: [{ uploadId: 81, attachment: att(81) }, { uploadId: 82, attachment: att(82) }], previewName: '2 фото' }, sendContent({ caption: 'к альбому', attachments: [att(81), att(82)] }), '', false],
    ['a text', 'привет', null, TEXT, '', false],
  ];
  for (const [what, draft, upload, content, text, kept] of cases) {
    keepDraft(account, CHAT, draft);
    keepDraft(account, 8, draft);
    if (upload) pendingUploads.set(key, upload);
    else pendingUploads.delete(key);
    settleSent(account, CHAT, content);
    assert.equal(readDraft(account, CHAT), text, what);
    assert.equal(pendingUploads.has(key), kept, `${what}: the upload`);
    assert.equal(readDraft(account, 8), draft, `${what}: another chat's draft stays`);
  }
});
