// The page model (pageModel.js: the rows, the open chat's feed and the sends under one journal) in
// node, against fake commands that the tests answer or fail in the order each case needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TIMEOUT_TEXT } from '../../src/lib/api.js';
import { SEND_UNCHECKED, SEND_UNKNOWN, SEND_UNSURE } from '../../src/main/composer.js';
import { keepDraft, keptSends, pendingKey, pendingUploads, readDraft } from '../../src/main/kept.js';
import { LOADED, OPENING, OPEN_FAILED } from '../../src/main/openChatRecord.js';
import { createPageModel } from '../../src/main/pageModel.js';
import { CONFIRMED, UNCHECKED, UNKNOWN, UNSURE } from '../../src/main/sendRecord.js';
import { chatMessage, chatRow, fakeCommand, manualTimers, settled } from './fake-commands.js';

const CHAT = 7;
const OTHER = 9;
const NOW = 1_750_000_000_000;
const ANSWER_LOST = 'KNET_DISCONNECTED: соединение закрыто (ответ не придёт)';
const NOT_SENT = 'KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)';

const row = chatRow;
const message = chatMessage;

const pushed = (chatId, seq, fields = {}) => ({ kind: 'MessageAppended', container_tenant_id: chatId, ...message(seq, fields) });
const rowOf = (screen, id) => screen.chats.find((c) => c.container_tenant_id === id);

let accounts = 600;
// A screen with the rows CHAT and OTHER and nothing open, its model on fake commands and a clock
// the test drives. `text(value)` sends a text into the open chat with the fake `send` command.
function fixture(chats = [row(CHAT), row(OTHER)]) {
  const me = { account_id: ++accounts, tenant_id: 202, display_name: 'Анна' };
  const commands = { listChats: fakeCommand(), openChat: fakeCommand(), markRead: fakeCommand() };
  const timers = manualTimers();
  const screen = { chats, messages: [], selectedId: null, open: null, peerReadSeq: 0, errorText: '', sending: false, sends: {} };
  const marked = [];
  const model = createPageModel({
    commands,
    screen,
    profile: () => me,
    describeError: (e) => `[ошибка] ${e}`,
    markPushedRead: (id, seq) => marked.push([id, seq]),
    timers,
    now: () => NOW,
  });
  const send = fakeCommand();
  const text = (value) => model.send((id) => send(id, value), { text: value, replyTo: null, replyPreview: null });
  return { me, commands, timers, screen, model, marked, send, text };
}

// Chat `id` opened and its open answered with `messages`.
async function opened(fx, id = CHAT, messages = [message(10)]) {
  const opening = fx.model.select(id);
  fx.commands.openChat.calls.at(-1).answer(messages);
  await opening;
}

async function loadedFixture(messages = [message(10)]) {
  const fx = fixture();
  await opened(fx, CHAT, messages);
  return fx;
}

// The first send of `value` left without an answer.
async function unsureSend(fx, value) {
  const first = fx.text(value);
  await settled();
  fx.send.calls.at(-1).fail(TIMEOUT_TEXT);
  assert.equal(await first, SEND_UNSURE);
}

test('sends: the same text after a send without an answer goes only when the chat shows it did not arrive', async (t) => {
  await t.test('found in the chat: nothing is sent, the message shows once and the send is over', async () => {
    const fx = await loadedFixture();
    await unsureSend(fx, 'привет');
    assert.equal(fx.screen.errorText, '', 'a time-out is the composer\'s note, not the error line');
    const again = fx.text('привет');
    await settled();
    assert.deepEqual(fx.commands.openChat.calls.map((c) => c.args), [[CHAT, 100], [CHAT, 100]]);
    const arrived = message(11, { author_id: fx.me.tenant_id, text: 'привет' });
    fx.commands.openChat.calls[1].answer([message(10), arrived]);
    assert.equal(await again, true);
    assert.equal(fx.send.calls.length, 1, 'no second copy');
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10, 11]);
    assert.equal(rowOf(fx.screen, CHAT).snippet, 'привет');
    fx.text('привет');
    await settled();
    assert.equal(fx.send.calls.length, 2, 'once known, the same text is a new message');
  });

  await t.test('not in the chat after the first send: it is sent now, once', async () => {
    const fx = await loadedFixture();
    await unsureSend(fx, 'привет');
    const again = fx.text('привет');
    await settled();
    // The same text sent before the first one does not count.
    fx.commands.openChat.calls[1].answer([message(9, { author_id: fx.me.tenant_id, text: 'привет' }), message(10)]);
    await settled();
    assert.equal(fx.send.calls.length, 2);
    fx.send.calls[1].answer({ message_id: 812, seq: 12 });
    assert.equal(await again, true);
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10, 12]);
  });

  await t.test('the check gets no answer: nothing is sent and the content stays kept; a third try checks again', async () => {
    for (const [name, error] of [['a time-out', TIMEOUT_TEXT], ['a connection lost after the check went', ANSWER_LOST], ['a connection lost before', NOT_SENT]]) {
      const fx = await loadedFixture();
      await unsureSend(fx, 'привет');
      const again = fx.text('привет');
      await settled();
      fx.commands.openChat.calls[1].fail(error);
      assert.equal(await again, SEND_UNKNOWN, name);
      assert.equal(fx.send.calls.length, 1, name);
      assert.equal(fx.screen.sends[CHAT].state, UNKNOWN, name);
      assert.equal(fx.screen.errorText, '', `${name}: the note says it, not the error line`);
      assert.equal(fx.screen.sending, false, name);
      fx.text('привет');
      await settled();
      assert.equal(fx.commands.openChat.calls.length, 3, `${name}: a third try checks again before sending`);
      assert.equal(fx.send.calls.length, 1, name);
    }
  });

  await t.test('the check is answered with an error: nothing is sent, the note has the error, and the user decides', async () => {
    const fx = await loadedFixture();
    await unsureSend(fx, 'привет');
    const again = fx.text('привет');
    await settled();
    fx.commands.openChat.calls[1].fail('отказ');
    assert.equal(await again, SEND_UNCHECKED);
    assert.deepEqual([fx.screen.sends[CHAT].state, fx.screen.sends[CHAT].checkError], [UNCHECKED, '[ошибка] отказ']);
    assert.equal(fx.send.calls.length, 1);
    assert.equal(fx.screen.errorText, '', 'the note says it');
    // In a chat whose reading keeps failing the text can still go: the user sends it knowingly.
    const third = fx.text('привет');
    await settled();
    assert.deepEqual([fx.commands.openChat.calls.length, fx.send.calls.length], [2, 2], 'sent without a check');
    fx.send.calls[1].answer({ message_id: 812, seq: 12 });
    assert.equal(await third, true);
  });

  await t.test('another text after an unsure one goes without a check', async () => {
    const fx = await loadedFixture();
    await unsureSend(fx, 'привет');
    fx.text('пока');
    await settled();
    assert.equal(fx.commands.openChat.calls.length, 1);
    assert.equal(fx.send.calls.length, 2);
  });
});

test('sends: the user\'s own pushed message ends an unsure send and drops what it kept', async (t) => {
  await t.test('a text: the draft holding it is emptied, another draft is left', async () => {
    const fx = await loadedFixture();
    await unsureSend(fx, 'привет');
    keepDraft(fx.me.account_id, CHAT, 'привет');
    keepDraft(fx.me.account_id, OTHER, 'привет');
    fx.model.push(pushed(OTHER, 3, { author_id: fx.me.tenant_id, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, UNSURE, 'another chat\'s message is not this send');
    fx.model.push(pushed(CHAT, 11, { author_id: 303, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, UNSURE, 'someone else\'s message is not this send');
    fx.model.push(pushed(CHAT, 12, { author_id: fx.me.tenant_id, text: 'привет' }));
    assert.equal(fx.screen.sends[CHAT].state, CONFIRMED);
    assert.equal(readDraft(fx.me.account_id, CHAT), '');
    assert.equal(readDraft(fx.me.account_id, OTHER), 'привет');
    fx.text('привет');
    await settled();
    assert.equal(fx.commands.openChat.calls.length, 1, 'the next one is a new message');
  });

  await t.test('a picture: its upload kept for the chat is forgotten', async () => {
    const fx = await loadedFixture();
    const attachment = { attachment_id: 0, media_kind: 'image', full_ref: `media/${CHAT}/77/full` };
    const send = fakeCommand();
    const first = fx.model.send((id) => send(id), { caption: 'вид', attachment });
    await settled();
    send.calls[0].fail(TIMEOUT_TEXT);
    assert.equal(await first, SEND_UNSURE);
    const key = pendingKey(fx.me.account_id, CHAT);
    pendingUploads.set(key, { uploadId: 77, attachment, previewName: 'вид.jpg' });
    fx.model.push(pushed(CHAT, 11, { author_id: fx.me.tenant_id, text: 'другая подпись', attachments: [{ ...attachment, attachment_id: 3 }] }));
    assert.equal(fx.screen.sends[CHAT].state, CONFIRMED, 'media are known by their uploads, not the caption');
    assert.equal(pendingUploads.has(key), false);
  });
});

test('sends: a send whose push came before its answer shows once, and its answer adds nothing', async () => {
  const fx = await loadedFixture();
  const sent = fx.text('привет');
  await settled();
  const own = pushed(CHAT, 11, { author_id: fx.me.tenant_id, text: 'привет' });
  fx.model.push(own);
  assert.equal(await sent, true);
  fx.model.push(pushed(CHAT, 12, { text: 'после' }));
  fx.send.calls[0].answer({ message_id: own.message_id, seq: 11 });
  await settled();
  assert.deepEqual(fx.screen.messages.map((m) => m.seq), [10, 11, 12]);
  assert.equal(rowOf(fx.screen, CHAT).snippet, 'после', 'the late answer does not bring its text back to the row');
});

test('open chat: a failed open loads nothing, marks nothing read and takes no send until an open succeeds', async () => {
  const fx = fixture([row(CHAT, { unread: 3, snippet: 'сообщение 3' }), row(OTHER)]);
  const opening = fx.model.select(CHAT);
  fx.commands.openChat.calls[0].fail('wrong kind');
  await opening;
  assert.equal(fx.screen.open.phase, OPEN_FAILED);
  assert.equal(fx.screen.open.error, '[ошибка] wrong kind');
  assert.deepEqual(fx.screen.messages, []);

  fx.model.push(pushed(CHAT, 4, { text: 'от Бориса' }));
  assert.deepEqual(fx.screen.messages, [], 'a push does not load a chat whose open failed');
  assert.deepEqual(fx.marked, [], 'nothing shown, nothing marked read');
  assert.equal(fx.commands.markRead.calls.length, 0);
  const chat = rowOf(fx.screen, CHAT);
  assert.deepEqual([chat.unread, chat.snippet], [4, 'от Бориса'], 'only its row follows');
  // The server marks the sender's read position: a blind send would count Boris's message read.
  assert.equal(await fx.text('привет'), false, 'nothing goes into a chat the user cannot see');
  assert.equal(fx.send.calls.length, 0);

  const again = fx.model.select(CHAT);
  assert.equal(fx.commands.openChat.calls.length, 2, 'selecting it again opens it anew');
  fx.commands.openChat.calls[1].answer([message(1), message(2), message(3), message(4)]);
  await again;
  assert.equal(fx.screen.open.phase, LOADED);
  assert.deepEqual(fx.commands.markRead.calls.map((c) => c.args), [[CHAT, 4]]);
});

test('open chat: changes while a chat opens go into its answer; another chat opened meanwhile leaves them to the rows', async (t) => {
  await t.test('the same chat: merged by seq, the read mark up to the last shown', async () => {
    const fx = fixture();
    const opening = fx.model.select(CHAT);
    fx.model.push(pushed(CHAT, 3));
    fx.model.push(pushed(CHAT, 2));
    assert.deepEqual(fx.screen.messages, [], 'not shown before the answer');
    fx.commands.openChat.calls[0].answer([message(1), message(2)]);
    await opening;
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [1, 2, 3]);
    assert.deepEqual(fx.commands.markRead.calls.map((c) => c.args), [[CHAT, 3]]);
    // The row counts them until the read mark is acknowledged.
    assert.equal(rowOf(fx.screen, CHAT).unread, 2);
    fx.commands.markRead.calls[0].answer(null);
    await settled();
    assert.equal(rowOf(fx.screen, CHAT).unread, 0);
  });

  await t.test('an older open that ends after a newer one changes nothing', async () => {
    const fx = fixture();
    const first = fx.model.select(CHAT);
    fx.model.push(pushed(CHAT, 3, { text: 'пока открывался' }));
    const second = fx.model.select(OTHER);
    const counted = rowOf(fx.screen, CHAT);
    assert.deepEqual([counted.unread, counted.snippet], [1, 'пока открывался'], 'its row counts the message');
    fx.commands.openChat.calls[1].answer([message(5)]);
    await second;
    fx.commands.openChat.calls[0].answer([message(1), message(2)]);
    await first;
    assert.equal(fx.screen.selectedId, OTHER);
    assert.deepEqual(fx.screen.messages.map((m) => m.seq), [5]);
    assert.deepEqual(fx.commands.markRead.calls.map((c) => c.args), [[OTHER, 5]]);
  });
});

test('open chat: a removal in the open chat reads its row again', async () => {
  const fx = await loadedFixture([message(1), message(2)]);
  fx.model.push({ kind: 'MessageRemoved', container_tenant_id: CHAT, message_id: message(2).message_id });
  assert.deepEqual(fx.screen.messages.map((m) => m.seq), [1]);
  assert.equal(fx.timers.run(), 1);
  assert.equal(fx.commands.listChats.calls.length, 1);
});

test('rows read again: what changed after the request went out is on top of its answer', async () => {
  const fx = fixture([row(CHAT, { snippet: 'удалённое' }), row(OTHER, { snippet: 'удалённое' })]);
  const removed = (id) => fx.model.push({ kind: 'MessageRemoved', container_tenant_id: id, message_id: 1 });
  removed(CHAT);
  removed(OTHER);
  removed(CHAT);
  assert.equal(fx.timers.run(), 1, 'one read for a burst of removals');
  assert.equal(fx.commands.listChats.calls.length, 1);
  // A message in one chat while the answer is on its way.
  fx.model.push(pushed(OTHER, 3, { text: 'новое' }));
  fx.commands.listChats.calls[0].answer([row(CHAT, { snippet: 'до него' }), row(OTHER, { snippet: 'до него' })]);
  await settled();
  const snippets = () => fx.screen.chats.map((c) => c.snippet);
  assert.deepEqual(snippets(), ['до него', 'новое']);
  assert.equal(rowOf(fx.screen, OTHER).unread, 1);
  assert.equal(fx.timers.run(), 1, 'the row whose count the message may have moved twice is read once more');
  fx.commands.listChats.calls[1].answer([row(CHAT, { snippet: 'до него' }), row(OTHER, { snippet: 'новое', unread: 1 })]);
  await settled();
  assert.deepEqual(snippets(), ['до него', 'новое']);
  assert.equal(rowOf(fx.screen, OTHER).unread, 1);
  assert.equal(fx.timers.run(), 0);

  removed(CHAT);
  fx.model.end();
  assert.equal(fx.timers.run(), 0, 'a screen that went reads nothing');
});

test('rows read again: under a stream of changes a row is read again a bounded number of times', async () => {
  const fx = fixture();
  fx.model.push({ kind: 'MessageRemoved', container_tenant_id: OTHER, message_id: 1 });
  let reads = 0;
  for (let i = 0; i < 6 && fx.timers.run() > 0; i += 1) {
    reads += 1;
    fx.model.push(pushed(OTHER, 10 + i));
    fx.commands.listChats.calls.at(-1).answer([row(CHAT), row(OTHER)]);
    await settled();
  }
  assert.equal(reads, 3, 'the first read and two more');
});

// ---- The table of interleavings ---------------------------------------------------------------
// A page against the stand-in server (fake-server.js): each case is a few events (the page's
// actions, the server carrying a request out, its answer reaching the page, another user's or
// window's change, its push reaching the page) with the orders they must keep; every order they
// allow is run from the start, then everything still on its way is let through (rows read again
// among it), and the page must show what the server holds: each row's snippet and unread count,
// and the open chat's messages.

import { BORIS, ME, fakeServer } from './fake-server.js';
import { isDisconnectError } from '../../src/lib/api.js';

const X = 7; // Anna's chat with Boris
const Y = 9; // a group

// A page of its own account (what the page keeps per account starts empty), against `server` (a
// new one with `chats` unless given: a new login after a lost connection meets the same server).
function world(chats, { server = null, me = { ...ME, account_id: ++accounts } } = {}) {
  server ??= fakeServer(chats, me);
  const timers = manualTimers();
  const screen = { chats: [], messages: [], selectedId: null, open: null, peerReadSeq: 0, errorText: '', sending: false, sends: keptSends(me.account_id) };
  const w = { server, timers, screen, me, disconnected: false, waits: [] };
  w.model = createPageModel({
    commands: { listChats: server.command('list_chats'), openChat: server.command('open_chat'), markRead: server.command('mark_read') },
    screen,
    profile: () => me,
    describeError: (e) => {
      if (isDisconnectError(e)) w.disconnected = true;
      return isDisconnectError(e) ? '' : String(e);
    },
    markPushedRead: (id, seq) => w.model.markRead(id, seq).catch(() => {}),
    timers,
    now: () => NOW,
  });
  server.deliver = w.model.push;
  // A page action whose promise the test does not wait for (it ends once its requests are answered).
  w.act = (promise) => w.waits.push(Promise.resolve(promise).catch(() => {}));
  return w;
}

// Lets everything on its way through: the rows' timers, every request carried out and answered in
// the order it went, every push delivered; until nothing moves.
async function letThrough(w) {
  for (let round = 0; round < 50; round += 1) {
    await settled();
    let moved = w.timers.run() > 0;
    for (const r of w.server.requests) {
      if (r.answered) continue;
      if (!r.served) w.server.serve(r);
      w.server.answer(r);
      moved = true;
    }
    while (w.server.deliverPush()) moved = true;
    if (!moved) {
      await Promise.all(w.waits);
      return;
    }
  }
  assert.fail('the page kept asking');
}

function assertFollowsServer(w, what) {
  const shown = Object.fromEntries(w.screen.chats.map((c) => [c.container_tenant_id, [c.snippet, c.unread]]));
  assert.deepEqual(shown, w.server.rows(), `${what}: the rows`);
  if (w.screen.open?.phase === LOADED) {
    assert.deepEqual(w.screen.messages.map((m) => m.seq), w.server.seqs(w.screen.selectedId), `${what}: the feed`);
  }
}

// Every order of `events` ({name, after: [names]}) that keeps each after its `after`.
function* orders(events, done = []) {
  if (done.length === events.length) {
    yield done;
    return;
  }
  for (const e of events) {
    if (done.includes(e) || !e.after.every((name) => done.some((d) => d.name === name))) continue;
    yield* orders(events, [...done, e]);
  }
}

const CHATS = () => [
  { id: X, title: 'Борис Петров', type_code: 'd', messages: [[BORIS.tenant_id, 'привет'], [ME.tenant_id, 'ок']], read: { [ME.tenant_id]: 2 } },
  { id: Y, title: 'Походный клуб', messages: [[BORIS.tenant_id, 'в поход'], [BORIS.tenant_id, 'в субботу']], read: { [ME.tenant_id]: 0 } },
];

// The page logged in with its list read (and `open` opened and marked read), all quiet.
async function loggedIn(w, open = null) {
  w.act(w.model.loadChats());
  await letThrough(w);
  if (open !== null) {
    w.act(w.model.select(open));
    await letThrough(w);
  }
}

// A request the page has made and the server not yet carried out, by command; a push by what it carries.
const waiting = (w, name) => w.server.waiting(name);
const serve = (name) => (w) => w.server.serve(waiting(w, name));
const answer = (name) => (w) => w.server.answer(w.server.requests.findLast((r) => r.name === name && r.served && !r.answered));
const deliverAll = (w) => {
  while (w.server.deliverPush());
};

const TABLE = [
  {
    // At login a push that comes before the list has no row yet: it is kept for the list.
    name: 'a message pushed before the first list is in',
    setup: async () => {},
    events: [
      { name: 'the page reads the list', after: [], run: (w) => w.act(w.model.loadChats()) },
      { name: 'Boris writes in the group', after: [], run: (w) => w.server.post(Y, 'новое') },
      { name: 'the list is read', after: ['the page reads the list'], run: serve('list_chats') },
      { name: 'the list reaches the page', after: ['the list is read'], run: answer('list_chats') },
      { name: 'the push reaches the page', after: ['Boris writes in the group', 'the page reads the list'], run: deliverAll },
    ],
  },
  {
    // "Написать", a chat started, created or joined: the list read again, then the chat opened.
    name: 'a message pushed while the whole list is read again',
    setup: (w) => loggedIn(w, X),
    events: [
      { name: 'the page reads the list again', after: [], run: (w) => w.act(w.model.reloadAndOpen(X)) },
      { name: 'Boris writes in the group', after: [], run: (w) => w.server.post(Y, 'новое') },
      { name: 'the list is read', after: ['the page reads the list again'], run: serve('list_chats') },
      { name: 'the list reaches the page', after: ['the list is read'], run: answer('list_chats') },
      { name: 'the push reaches the page', after: ['Boris writes in the group'], run: deliverAll },
    ],
  },
  {
    // The user opens the group (its read mark goes out) and moves on before it is acknowledged.
    name: 'a message pushed between a read mark and its acknowledgement',
    setup: async (w) => {
      await loggedIn(w);
      w.act(w.model.select(Y));
      serve('open_chat')(w);
      answer('open_chat')(w);
      await settled();
    },
    events: [
      { name: 'the user opens the other chat', after: [], run: (w) => w.act(w.model.select(X)) },
      { name: 'Boris writes in the group', after: [], run: (w) => w.server.post(Y, 'ещё') },
      { name: 'the mark is carried out', after: [], run: serve('mark_read') },
      { name: 'the mark is acknowledged', after: ['the mark is carried out'], run: answer('mark_read') },
      { name: 'the pushes reach the page', after: ['Boris writes in the group'], run: deliverAll },
    ],
  },
  {
    // The same account in another window reads the group; a list is on its way meanwhile.
    name: 'the user reads a chat in another window',
    setup: (w) => loggedIn(w, X),
    events: [
      { name: 'the page reads the list again', after: [], run: (w) => w.act(w.model.reloadAndOpen(X)) },
      { name: 'the group is read elsewhere', after: [], run: (w) => w.server.readElsewhere(Y) },
      { name: 'the list is read', after: ['the page reads the list again'], run: serve('list_chats') },
      { name: 'the list reaches the page', after: ['the list is read'], run: answer('list_chats') },
      { name: 'the push reaches the page', after: ['the group is read elsewhere'], run: deliverAll },
    ],
  },
  {
    // Every OpenChat slow: the user clicks the group, Boris writes and deletes, the user picks the
    // other chat; the deleted message must not stay the group's snippet.
    name: 'a message written and removed while its chat is being opened',
    setup: (w) => loggedIn(w, X),
    events: [
      { name: 'the user clicks the group', after: [], run: (w) => w.act(w.model.select(Y)) },
      { name: 'Boris writes "секрет"', after: [], run: (w) => (w.secret = w.server.post(Y, 'секрет')) },
      { name: 'Boris deletes it', after: ['Boris writes "секрет"'], run: (w) => w.server.remove(Y, w.secret.message_id) },
      { name: 'the user picks the other chat', after: ['the user clicks the group'], run: (w) => w.act(w.model.select(X)) },
      { name: 'the group\'s open is answered', after: ['the user clicks the group'], run: (w) => {
        const r = w.server.requests.find((q) => q.name === 'open_chat' && q.args[0] === Y && !q.served);
        w.server.serve(r);
        w.server.answer(r);
      } },
      { name: 'the message\'s push reaches the page', after: ['Boris writes "секрет"'], run: (w) => w.server.deliverPush() },
      { name: 'the removal\'s push reaches the page', after: ['Boris deletes it', 'the message\'s push reaches the page'], run: deliverAll },
    ],
  },
  {
    // The user's own message: the send's answer and its push, in either order, with a list on its way.
    name: 'a send, its answer and its push, beside a list',
    setup: (w) => loggedIn(w, X),
    events: [
      { name: 'the user sends', after: [], run: (w) => w.act(w.model.send((id) => w.server.command('send_message')(id, 'моё'), { text: 'моё', replyTo: null, replyPreview: null })) },
      { name: 'the page reads the list again', after: [], run: (w) => w.act(w.model.reloadAndOpen(X)) },
      { name: 'the send is carried out', after: ['the user sends'], run: async (w) => {
        // A send waits for its chat to load: a reopen on its way is let through first.
        for (let i = 0; i < 5 && waiting(w, 'send_message') === null; i += 1) {
          const open = waiting(w, 'open_chat');
          if (open) {
            w.server.serve(open);
            w.server.answer(open);
          }
          await settled();
        }
        serve('send_message')(w);
      } },
      { name: 'the send is acknowledged', after: ['the send is carried out'], run: answer('send_message') },
      { name: 'the list is read', after: ['the page reads the list again'], run: serve('list_chats') },
      { name: 'the list reaches the page', after: ['the list is read'], run: answer('list_chats') },
      { name: 'the pushes reach the page', after: ['the send is carried out'], run: deliverAll },
    ],
    check: (w, what) => {
      assert.equal(w.screen.messages.filter((m) => m.text === 'моё').length, 1, `${what}: shown once`);
      assert.equal(w.screen.sends[X].state, CONFIRMED, what);
    },
  },
];

test('the page model follows the server in every order answers and pushes can come in', async (t) => {
  for (const c of TABLE) {
    await t.test(c.name, async () => {
      let runs = 0;
      for (const order of orders(c.events)) {
        const what = order.map((e) => e.name).join(' → ');
        const w = world(CHATS());
        await c.setup(w);
        for (const e of order) {
          await e.run(w);
          await settled();
        }
        await letThrough(w);
        assertFollowsServer(w, what);
        c.check?.(w, what);
        runs += 1;
      }
      assert.ok(runs > 1, `${c.name}: ${runs} orders`);
    });
  }
});

// ---- A send whose fate the page does not know, against the stand-in server -----------------------

const sendText = (w, text) => w.model.send((id) => w.server.command('send_message')(id, text), { text, replyTo: null, replyPreview: null });
const ownCopies = (w, id, text) => w.server.messages(id).filter((m) => m.author_id === w.me.tenant_id && m.text === text).length;

test('a send the server stored whose answer the lost connection took: unsure, and after a new login it is not stored twice', async (t) => {
  // The first screen: the send goes, the server stores it, the connection ends before anything of
  // it comes back. Then "Войти заново": a new screen for the same account against the same server.
  async function cut() {
    const w = world(CHATS());
    await loggedIn(w, X);
    keepDraft(w.me.account_id, X, 'моё');
    const first = sendText(w, 'моё');
    await settled();
    w.server.serve(waiting(w, 'send_message'));
    w.server.dropPushes();
    w.server.answer(w.server.requests.findLast((r) => r.name === 'send_message'), { cut: ANSWER_LOST });
    assert.equal(await first, SEND_UNSURE, 'not a failure: the server may hold it');
    assert.equal(w.screen.sends[X].state, UNSURE);
    assert.equal(w.disconnected, true, 'the lost connection is told (the banner)');
    assert.equal(w.screen.errorText, '');
    assert.equal(readDraft(w.me.account_id, X), 'моё', 'the text stays for the user to send again');
    w.model.end();
    const again = world(null, { server: w.server, me: w.me });
    assert.equal(again.screen.sends[X].state, UNSURE, 'the new screen knows the send is unsure');
    return again;
  }
  const settledOnce = (w, what) => {
    assert.equal(ownCopies(w, X, 'моё'), 1, `${what}: one copy on the server`);
    assert.equal(w.screen.messages.filter((m) => m.text === 'моё').length, 1, `${what}: one copy shown`);
    assert.equal(w.screen.sends[X].state, CONFIRMED, what);
    assert.equal(readDraft(w.me.account_id, X), '', `${what}: the draft that held it is settled`);
    assertFollowsServer(w, what);
  };

  await t.test('the chat opened shows it: the send ends by itself', async () => {
    const w = await cut();
    await loggedIn(w, X);
    settledOnce(w, 'opened');
  });

  await t.test('Enter while the chat opens: nothing is sent once it shows the first copy', async () => {
    const w = await cut();
    await loggedIn(w);
    w.act(w.model.select(X));
    const second = sendText(w, 'моё');
    await letThrough(w);
    assert.equal(await second, true);
    settledOnce(w, 'Enter while opening');
  });
});

test('a send the lost connection cut before the server stored it goes once, when the same text is sent again', async () => {
  const w = world(CHATS());
  await loggedIn(w, X);
  const first = sendText(w, 'моё');
  await settled();
  w.server.dropPushes();
  w.server.answer(waiting(w, 'send_message'), { cut: ANSWER_LOST });
  assert.equal(await first, SEND_UNSURE);
  w.model.end();
  const again = world(null, { server: w.server, me: w.me });
  await loggedIn(again, X);
  const second = sendText(again, 'моё');
  await letThrough(again);
  assert.equal(await second, true);
  assert.equal(ownCopies(again, X, 'моё'), 1, 'the check found nothing, so it was sent');
  assertFollowsServer(again, 'after the new login');
});

test('a send made while its chat opens takes what the opened chat shows as the base of its check', async () => {
  const w = world(CHATS());
  await loggedIn(w);
  // Anna's own "ок" is already in the chat (seq 2) when she opens it and sends "ок" at once.
  w.act(w.model.select(X));
  const first = sendText(w, 'ок');
  await settled();
  assert.equal(waiting(w, 'send_message'), null, 'the send waits for the chat to load');
  w.server.serve(waiting(w, 'open_chat'));
  w.server.answer(w.server.requests.findLast((r) => r.name === 'open_chat'));
  await settled();
  w.server.answer(waiting(w, 'send_message'), { cut: TIMEOUT_TEXT });
  assert.equal(await first, SEND_UNSURE);
  const second = sendText(w, 'ок');
  await letThrough(w);
  assert.equal(await second, true);
  assert.equal(ownCopies(w, X, 'ок'), 2, 'the old "ок" is not taken for the new one: it is sent');
  assertFollowsServer(w, 'after the second send');
});
