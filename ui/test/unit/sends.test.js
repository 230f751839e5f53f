import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SEND_UNKNOWN, SEND_UNSURE } from '../../src/main/composer.js';
import {
  CHECKING,
  CONFIRMED,
  FAILED,
  PENDING,
  UNKNOWN,
  UNSURE,
  beginSend,
  carries,
  findSent,
  keepSends,
  keptSends,
  outcomeOf,
  reduceSend,
  sameContent,
  sendContent,
} from '../../src/main/sends.js';

const ME = 202;
const CHAT = 7;
const TIMEOUT = 'истёк таймаут ожидания ответа сервера';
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

test('beginSend: the same content after an open outcome is checked first, from the first send\'s seq; anything else is sent', () => {
  const fresh = (content, afterSeq = 30) => ({ id: 2, chatId: CHAT, content, afterSeq });
  const cases = [
    ['no send before', null, TEXT, 'send', PENDING, 30],
    ['after an unsure one', record(UNSURE), TEXT, 'check', CHECKING, 10],
    ['after a check that got no answer', record(UNKNOWN), TEXT, 'check', CHECKING, 10],
    ['after an unsure picture, its upload again', record(UNSURE, PICTURE), sendContent({ caption: 'иначе', attachment: att(77) }), 'check', CHECKING, 10],
    ['after an unsure one, another text', record(UNSURE), sendContent({ text: 'другое' }), 'send', PENDING, 30],
    ['after a confirmed one, the same text', record(CONFIRMED), TEXT, 'send', PENDING, 30],
    ['after a failed one, the same text', record(FAILED), TEXT, 'send', PENDING, 30],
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
  const cases = [
    [PENDING, { type: 'answered' }, CONFIRMED],
    [PENDING, { type: 'failed', error: TIMEOUT }, UNSURE],
    [PENDING, { type: 'failed', error: ` ${TIMEOUT}\n` }, UNSURE],
    [PENDING, { type: 'failed', error: 'сервер отклонил запрос [forbidden]' }, FAILED],
    [PENDING, { type: 'failed', error: 'KNET_DISCONNECTED: закрыто' }, FAILED],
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
    [CHECKING, { type: 'checkFailed' }, UNKNOWN],
    [PENDING, { type: 'checkFailed' }, PENDING],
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
});

test('findSent: the user\'s own message with the content after the first send\'s seq', () => {
  const send = record(CHECKING);
  const list = [message(8), message(10), message(12, { author_id: 303 }), message(13), message(14)];
  assert.equal(findSent(list, send, ME).seq, 13, 'the own copies up to seq 10 were there before the send');
  assert.equal(findSent(list.slice(0, 3), send, ME), null);
  assert.equal(findSent(list, { ...send, afterSeq: 0 }, ME).seq, 8, 'with no seq known, any');
});

test('outcomeOf: what a composer is told, nothing while the send runs', () => {
  const cases = [
    [PENDING, null],
    [CHECKING, null],
    [CONFIRMED, true],
    [FAILED, false],
    [UNSURE, SEND_UNSURE],
    [UNKNOWN, SEND_UNKNOWN],
  ];
  for (const [state, want] of cases) assert.equal(outcomeOf(record(state)), want, state);
});

test('keepSends: only open outcomes outlive the screen, per account; a send still running when it ends is kept unsure', () => {
  const sends = { 7: record(UNSURE), 8: record(CONFIRMED, TEXT, { chatId: 8 }), 9: record(PENDING, TEXT, { chatId: 9 }) };
  keepSends(501, sends);
  assert.deepEqual(Object.keys(keptSends(501)), ['7']);
  assert.deepEqual(keptSends(502), {}, 'another account');
  keepSends(501, sends, { ending: true });
  assert.deepEqual(Object.entries(keptSends(501)).map(([id, s]) => [id, s.state]), [['7', UNSURE], ['9', UNSURE]]);
  assert.equal(sends[9].state, PENDING, 'the given records are left alone');
  keepSends(501, { 7: record(CONFIRMED) });
  assert.deepEqual(keptSends(501), {});
});
