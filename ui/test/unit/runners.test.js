import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TIMEOUT_TEXT } from '../../src/lib/api.js';
import { SEND_UNKNOWN, SEND_UNSURE } from '../../src/main/composer.js';
import { keepDraft, readDraft } from '../../src/main/drafts.js';
import { LOADED, OPEN_FAILED } from '../../src/main/opening.js';
import { createOpener, createRowRefresh } from '../../src/main/opener.js';
import { pendingKey, pendingUploads } from '../../src/main/pendingUploads.js';
import { createSender } from '../../src/main/sender.js';
import { CONFIRMED, UNKNOWN, UNSURE } from '../../src/main/sends.js';
import { fakeCommand, settled } from './fake-commands.js';

const CHAT = 7;
const OTHER = 9;
const NOW = 1_750_000_000_000;

const row = (id, fields = {}) => ({
  container_tenant_id: id,
  title: `чат ${id}`,
  snippet: 'старое',
  unread: 0,
  timestamp_ms: 1000,
  muted: false,
  is_self: false,
  type_code: 'g',
  ...fields,
});

const message = (seq, fields = {}) => ({
  message_id: 500 + seq,
  seq,
  author_id: 303,
  author_name: 'Вера',
  text: `сообщение ${seq}`,
  timestamp_ms: 1000 + seq,
  reply_to: null,
  reply_preview: null,
  reactions: [],
  attachments: [],
  ...fields,
});

const pushed = (chatId, seq, fields = {}) => ({ kind: 'MessageAppended', container_tenant_id: chatId, ...message(seq, fields) });

// A screen with one loaded chat, as the component hands it to the runners.
function loadedScreen(messages = [message(10)]) {
  return {
    chats: [row(CHAT), row(OTHER)],
    messages,
    selectedId: CHAT,
    open: { id: CHAT, phase: LOADED, call: 1, held: [], error: '' },
    peerReadSeq: 0,
    errorText: '',
    sending: false,
    sends: {},
  };
}

let accounts = 600;
function senderFixture() {
  const me = { account_id: ++accounts, tenant_id: 202, display_name: 'Анна' };
  const screen = loadedScreen();
  const openChat = fakeCommand();
  const send = fakeCommand();
  const sender = createSender({ openChat, profile: () => me, screen, describeError: (e) => `[ошибка] ${e}`, now: () => NOW });
  sender.noteSeq(CHAT, 10);
  const text = (value) => sender.send((id) => send(id, value), { text: value, replyTo: null, replyPreview: null });
  return { me, screen, openChat, send, sender, text };
}

// The first send of `value` left without an answer.
async function unsureSend(fx, value) {
  const first = fx.text(value);
  fx.send.calls.at(-1).fail(TIMEOUT_TEXT);
  assert.equal(await first, SEND_UNSURE);
}

test('sender: the same text after a send without an answer goes only when the chat shows it did not arrive', async (t) => {
  await t.test('found in the chat: nothing is sent, the message shows once and the send is over', async () => {
    const fx = senderFixture();
    await unsureSend(fx, 'привет');
    assert.equal(fx.screen.errorText, '', 'a time-out is the composer\'s note, not the error line');
    const again = fx.text('привет');
    assert.deepEqual(fx.openChat.calls.map((c) => c.args), [[CHAT, 100]]);
    const arrived = message(11, { author_id: fx.me.tenant_id, text: 'привет' });
    fx.openChat.calls[0].answer([message(10), arrived]);
    assert.equal(await again, true);
    assert.equal(fx.send.calls.length, 1, 'no second copy');
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10, 11]);
    assert.equal(fx.screen.chats.find((c) => c.container_tenant_id === CHAT).snippet, 'привет');
    fx.text('привет');
    assert.equal(fx.send.calls.length, 2, 'once known, the same text is a new message');
  });

  await t.test('not in the chat after the first send: it is sent now, once', async () => {
    const fx = senderFixture();
    await unsureSend(fx, 'привет');
    const again = fx.text('привет');
    // The same text sent before the first one does not count.
    fx.openChat.calls[0].answer([message(9, { author_id: fx.me.tenant_id, text: 'привет' }), message(10)]);
    await settled();
    assert.equal(fx.send.calls.length, 2);
    fx.send.calls[1].answer({ message_id: 812, seq: 12 });
    assert.equal(await again, true);
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10, 12]);
  });

  await t.test('the check gets no answer: nothing is sent and the content stays kept', async () => {
    const cases = [
      ['a time-out', TIMEOUT_TEXT, ''],
      ['an error', 'отказ', '[ошибка] отказ'],
    ];
    for (const [name, error, line] of cases) {
      const fx = senderFixture();
      await unsureSend(fx, 'привет');
      const again = fx.text('привет');
      fx.openChat.calls[0].fail(error);
      assert.equal(await again, SEND_UNKNOWN, name);
      assert.equal(fx.send.calls.length, 1, name);
      assert.equal(fx.screen.sends[CHAT].state, UNKNOWN, name);
      assert.equal(fx.screen.errorText, line, name);
      assert.equal(fx.screen.sending, false, name);
      fx.text('привет');
      assert.equal(fx.openChat.calls.length, 2, `${name}: a third try checks again before sending`);
      assert.equal(fx.send.calls.length, 1, name);
    }
  });

  await t.test('another text after an unsure one goes without a check', async () => {
    const fx = senderFixture();
    await unsureSend(fx, 'привет');
    fx.text('пока');
    assert.equal(fx.openChat.calls.length, 0);
    assert.equal(fx.send.calls.length, 2);
  });
});

test('sender: the user\'s own pushed message ends an unsure send and drops what it kept', async (t) => {
  await t.test('a text: the draft holding it is emptied, another draft is left', async () => {
    const fx = senderFixture();
    await unsureSend(fx, 'привет');
    keepDraft(fx.me.account_id, CHAT, 'привет');
    keepDraft(fx.me.account_id, OTHER, 'привет');
    fx.sender.pushed(pushed(OTHER, 3, { author_id: fx.me.tenant_id, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, UNSURE, 'another chat\'s message is not this send');
    fx.sender.pushed(pushed(CHAT, 11, { author_id: 303, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, UNSURE, 'someone else\'s message is not this send');
    fx.sender.pushed(pushed(CHAT, 12, { author_id: fx.me.tenant_id, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, CONFIRMED);
    assert.equal(readDraft(fx.me.account_id, CHAT), '');
    assert.equal(readDraft(fx.me.account_id, OTHER), 'привет');
    fx.text('привет');
    assert.equal(fx.openChat.calls.length, 0, 'the next one is a new message');
  });

  await t.test('a picture: its upload kept for the chat is forgotten', async () => {
    const fx = senderFixture();
    const attachment = { attachment_id: 0, media_kind: 'image', full_ref: `media/${CHAT}/77/full` };
    const send = fakeCommand();
    const first = fx.sender.send((id) => send(id), { caption: 'вид', attachment });
    send.calls[0].fail(TIMEOUT_TEXT);
    assert.equal(await first, SEND_UNSURE);
    const key = pendingKey(fx.me.account_id, CHAT);
    pendingUploads.set(key, { uploadId: 77, attachment, previewName: 'вид.jpg' });
    fx.sender.pushed(pushed(CHAT, 11, { author_id: fx.me.tenant_id, text: 'другая подпись', attachments: [{ ...attachment, attachment_id: 3 }] }));
    assert.equal(fx.screen.sends[CHAT].state, CONFIRMED, 'media are known by their uploads, not the caption');
    assert.equal(pendingUploads.has(key), false);
  });
});

test('sender: a send whose push came before its answer shows once', async () => {
  const fx = senderFixture();
  const sent = fx.text('привет');
  const own = pushed(CHAT, 11, { author_id: fx.me.tenant_id, text: 'привет' });
  fx.sender.pushed(own);
  assert.equal(await sent, true);
  // What the screen does with the push itself (opener.push) is not part of the sender: the echo
  // of a send the push ended is not appended by its answer.
  fx.send.calls[0].answer({ message_id: own.message_id, seq: 11 });
  await settled();
  assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10]);
});

function openerFixture(screen = { ...loadedScreen([]), selectedId: null, open: null }) {
  const me = { account_id: ++accounts, tenant_id: 202 };
  const openChat = fakeCommand();
  const listChats = fakeCommand();
  const markRead = fakeCommand();
  const refreshed = [];
  const marked = [];
  const opener = createOpener({
    openChat,
    listChats,
    markRead,
    screen,
    profile: () => me,
    describeError: (e) => `[ошибка] ${e}`,
    rows: { refresh: (id) => refreshed.push(id) },
    noteSeq: () => {},
    onSelect: () => {},
    showTyping: () => {},
    clearTyping: () => {},
    markPushedRead: (id, seq) => marked.push([id, seq]),
    now: () => NOW,
  });
  return { me, screen, openChat, listChats, markRead, refreshed, marked, opener };
}

test('opener: a failed open loads nothing and marks nothing read until an open succeeds', async () => {
  const fx = openerFixture();
  fx.screen.chats = [row(CHAT, { unread: 3, snippet: 'сообщение 3' }), row(OTHER)];
  const opening = fx.opener.select(CHAT);
  fx.openChat.calls[0].fail('wrong kind');
  await opening;
  assert.equal(fx.screen.open.phase, OPEN_FAILED);
  assert.equal(fx.screen.open.error, '[ошибка] wrong kind');
  assert.deepEqual(fx.screen.messages, []);

  fx.opener.push(pushed(CHAT, 4, { text: 'от Бориса' }));
  assert.deepEqual(fx.screen.messages, [], 'a push does not load a chat whose open failed');
  assert.deepEqual(fx.marked, [], 'nothing shown, nothing marked read');
  assert.equal(fx.markRead.calls.length, 0);
  const chat = fx.screen.chats.find((c) => c.container_tenant_id === CHAT);
  assert.deepEqual([chat.unread, chat.snippet], [4, 'от Бориса'], 'only its row follows');

  const again = fx.opener.select(CHAT);
  assert.equal(fx.openChat.calls.length, 2, 'selecting it again opens it anew');
  fx.openChat.calls[1].answer([message(1), message(2), message(3), message(4)]);
  await again;
  assert.equal(fx.screen.open.phase, LOADED);
  assert.deepEqual(fx.markRead.calls.map((c) => c.args), [[CHAT, 4]]);
});

test('opener: pushes held while a chat opens go into its answer, or to the rows when another chat is opened', async (t) => {
  await t.test('the same chat: merged by seq, the read mark up to the last shown', async () => {
    const fx = openerFixture();
    const opening = fx.opener.select(CHAT);
    fx.opener.push(pushed(CHAT, 3));
    fx.opener.push(pushed(CHAT, 2));
    assert.deepEqual(fx.screen.messages, [], 'held, not shown before the answer');
    fx.openChat.calls[0].answer([message(1), message(2)]);
    await opening;
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [1, 2, 3]);
    assert.deepEqual(fx.markRead.calls.map((c) => c.args), [[CHAT, 3]]);
  });

  await t.test('an older open that ends after a newer one changes nothing', async () => {
    const fx = openerFixture();
    const first = fx.opener.select(CHAT);
    fx.opener.push(pushed(CHAT, 3, { text: 'пока открывался' }));
    const second = fx.opener.select(OTHER);
    const counted = fx.screen.chats.find((c) => c.container_tenant_id === CHAT);
    assert.deepEqual([counted.unread, counted.snippet], [1, 'пока открывался'], 'the held push went to its row');
    fx.openChat.calls[1].answer([message(5)]);
    await second;
    fx.openChat.calls[0].answer([message(1), message(2)]);
    await first;
    assert.equal(fx.screen.selectedId, OTHER);
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [5]);
    assert.deepEqual(fx.markRead.calls.map((c) => c.args), [[OTHER, 5]]);
  });
});

test('opener: a removal in the open chat reads its row again', () => {
  const fx = openerFixture(loadedScreen([message(1), message(2)]));
  fx.opener.push({ kind: 'MessageRemoved', container_tenant_id: CHAT, message_id: message(2).message_id });
  assert.deepEqual(fx.screen.messages.map((m) => m.seq), [1]);
  assert.deepEqual(fx.refreshed, [CHAT]);
});

// A clock the test drives: run() fires what is due.
function manualTimers() {
  let queued = [];
  return {
    setTimeout(fn) {
      const entry = { fn };
      queued.push(entry);
      return entry;
    },
    clearTimeout(entry) {
      queued = queued.filter((e) => e !== entry);
    },
    run() {
      const due = queued;
      queued = [];
      for (const entry of due) entry.fn();
      return due.length;
    },
  };
}

test('row refresh: what changed after the request went out wins over its answer', async () => {
  const screen = { chats: [row(CHAT, { snippet: 'удалённое' }), row(OTHER, { snippet: 'удалённое' })] };
  const listChats = fakeCommand();
  const timers = manualTimers();
  const rows = createRowRefresh({ listChats, screen, describeError: () => '', timers });
  rows.refresh(CHAT);
  rows.refresh(OTHER);
  rows.refresh(CHAT);
  assert.equal(timers.run(), 1, 'one read for a burst of removals');
  assert.equal(listChats.calls.length, 1);
  // A push changes one row while the answer is on its way.
  screen.chats = screen.chats.map((c) => (c.container_tenant_id === OTHER ? { ...c, snippet: 'новое', unread: 1 } : c));
  listChats.calls[0].answer([row(CHAT, { snippet: 'до него' }), row(OTHER, { snippet: 'до него' })]);
  await settled();
  const snippets = () => screen.chats.map((c) => c.snippet);
  assert.deepEqual(snippets(), ['до него', 'новое']);
  assert.equal(timers.run(), 1, 'the changed row is read once more');
  listChats.calls[1].answer([row(CHAT, { snippet: 'до него' }), row(OTHER, { snippet: 'новое', unread: 1 })]);
  await settled();
  assert.deepEqual(snippets(), ['до него', 'новое']);
  assert.equal(screen.chats[1].unread, 1);
  assert.equal(timers.run(), 0);

  rows.refresh(CHAT);
  rows.end();
  assert.equal(timers.run(), 0, 'a screen that went reads nothing');
});
