import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  asList,
  bumpUnread,
  canLeave,
  chatFilter,
  errorOutcome,
  filterChats,
  mergeReactions,
  setReactions,
  setUnread,
  sharedAttachments,
  touchChat,
} from '../../src/main/chats.js';
import { LOADED, insertBySeq, mergeOpened } from '../../src/main/openChatRecord.js';
import { createPageModel } from '../../src/main/pageModel.js';
import {
  LEFT_RANGE,
  RIGHT_RANGE,
  ariaPercent,
  clampRatio,
  columnsFromLayout,
  columnsStyle,
  placeAtPointer,
  ratioFromKey,
  ratioFromPointer,
  ratioPercent,
} from '../../src/main/layout.js';
import { readLayout } from '../../src/lib/api.js';
import { LINE_PREVIEW_CHARS, leadingPart } from '../../src/lib/format.js';
import { chatMessage, chatRow } from './fake-commands.js';
import { OVERSCAN_ROWS, UNMEASURED_ROWS, windowRange, windowRows } from '../../src/main/listWindow.js';

const ME = 101;
const NOW = 1_750_000_000_000;
const OPEN = 7;
const OTHER = 9;

const chat = (id, fields = {}) => chatRow(id, { unread: 2, ...fields });
const message = (seq, fields = {}) => chatMessage(seq, { author_id: 202, author_name: 'Борис', ...fields });

const appended = (id, seq, text = 'новое') => ({
  kind: 'MessageAppended',
  container_tenant_id: id,
  message_id: 900 + seq,
  seq,
  author_id: 303,
  author_name: 'Вера',
  text,
  timestamp_ms: 42,
  reply_to: 501,
  reply_preview: 'цитата',
  attachments: [{ attachment_id: 1, media_kind: 'image' }],
});

function state(fields = {}) {
  return {
    chats: [chat(3), chat(OPEN), chat(OTHER)],
    messages: [message(1), message(2, { reactions: [{ emoji: '👍', count: 1, mine: true }, { emoji: '🔥', count: 2, mine: false }] })],
    selectedId: OPEN,
    peerReadSeq: 5,
    ...fields,
  };
}

// What one push does to a screen in `state(fields)` (the open chat loaded), through the page model
// as the screen's pushes go: the screen's {chats, messages, peerReadSeq} afterwards, the typing line
// ("show" with `typingName`, "clear" or "none") and the seq marked read (or null). `tenantId` is
// the user's (the author id of the user's own messages; nobody's by default).
function reducePush(before, push, { accountId = ME, tenantId = -1 } = {}) {
  const screen = {
    ...before,
    open: before.selectedId === null ? null : { id: before.selectedId, phase: LOADED, call: 0, request: null, error: '' },
    errorText: '',
    sending: false,
    sends: {},
  };
  const out = { typing: 'none', typingName: null, markRead: null };
  const refused = () => Promise.reject(new Error('no command in this test'));
  const model = createPageModel({
    commands: { listChats: refused, openChat: refused, markRead: refused },
    screen,
    profile: () => ({ account_id: accountId, tenant_id: tenantId, display_name: 'Я' }),
    describeError: String,
    showTyping: (name) => Object.assign(out, { typing: 'show', typingName: name }),
    clearTyping: () => Object.assign(out, { typing: 'clear', typingName: null }),
    markPushedRead: (id, seq) => (out.markRead = seq),
    // A removal's row read again waits for a timer that never runs here.
    timers: { setTimeout: () => 0, clearTimeout: () => {} },
    now: () => NOW,
  });
  model.push(push);
  return { chats: screen.chats, messages: screen.messages, peerReadSeq: screen.peerReadSeq, ...out };
}

const reduce = (push, fields) => reducePush(state(fields), push);
const row = (result, id) => result.chats.find((c) => c.container_tenant_id === id);
const order = (chats) => chats.map((c) => c.container_tenant_id);

test('MessageAppended: appended to the open chat once per seq; another chat gets its unread bumped', () => {
  const cases = [
    {
      what: 'open chat, new seq',
      push: appended(OPEN, 3),
      seqs: [1, 2, 3],
      typing: 'clear',
      markRead: 3,
      rows: { [OPEN]: { snippet: 'новое', unread: 2, timestamp_ms: NOW }, [OTHER]: { snippet: 'старое', unread: 2, timestamp_ms: 1000 } },
    },
    {
      what: 'open chat, seq already loaded (own message sent from here)',
      push: appended(OPEN, 2, 'своё'),
      seqs: [1, 2],
      typing: 'none',
      markRead: null,
      rows: { [OPEN]: { snippet: 'своё', unread: 2, timestamp_ms: NOW } },
    },
    {
      what: 'another chat',
      push: appended(OTHER, 40),
      seqs: [1, 2],
      typing: 'none',
      markRead: null,
      rows: { [OTHER]: { snippet: 'новое', unread: 3, timestamp_ms: NOW }, [OPEN]: { snippet: 'старое', unread: 2, timestamp_ms: 1000 } },
    },
    {
      what: 'no chat open',
      push: appended(OPEN, 3),
      fields: { selectedId: null },
      seqs: [1, 2],
      typing: 'none',
      markRead: null,
      rows: { [OPEN]: { snippet: 'новое', unread: 3, timestamp_ms: NOW } },
    },
    {
      what: 'a chat not in the list',
      push: appended(77, 1),
      seqs: [1, 2],
      typing: 'none',
      markRead: null,
      rows: {},
    },
  ];
  for (const c of cases) {
    const before = state(c.fields);
    const result = reducePush(before, c.push);
    assert.deepEqual(result.messages.map((m) => m.seq), c.seqs, c.what);
    assert.equal(result.typing, c.typing, c.what);
    assert.equal(result.markRead, c.markRead, c.what);
    assert.deepEqual(order(result.chats), [3, OPEN, OTHER], `${c.what}: the order is kept, nothing added`);
    for (const [id, want] of Object.entries(c.rows)) {
      const got = row(result, Number(id));
      assert.deepEqual({ snippet: got.snippet, unread: got.unread, timestamp_ms: got.timestamp_ms }, want, `${c.what}: row ${id}`);
    }
    assert.deepEqual(before, state(c.fields), `${c.what}: the given state is left alone`);
  }
});

test('MessageAppended of attachments only: the row shows what the local echo would say, never an empty snippet', () => {
  const kinds = (...list) => list.map((media_kind, i) => ({ attachment_id: i + 1, media_kind }));
  const cases = [
    { attachments: kinds('image'), snippet: 'Фото' },
    { attachments: kinds('voice'), snippet: 'Голосовое сообщение' },
    { attachments: kinds('video_message'), snippet: 'Видео-кружок' },
    { attachments: kinds('audio'), snippet: 'Аудио' },
    { attachments: kinds('document'), snippet: 'Файл' },
    { attachments: kinds('image', 'image', 'image'), snippet: '3 фото' },
    { attachments: kinds('image'), text: 'подпись', snippet: 'подпись' },
    { attachments: [], snippet: '' },
  ];
  for (const c of cases) {
    const push = { ...appended(OTHER, 41, c.text ?? ''), attachments: c.attachments };
    for (const selectedId of [OPEN, OTHER]) {
      const got = row(reduce(push, { selectedId }), OTHER).snippet;
      assert.equal(got, c.snippet, `${c.snippet || 'nothing'}, ${selectedId === OTHER ? 'open' : 'not open'}`);
    }
  }
});

test('MessageAppended: the loaded form of the pushed message', () => {
  const result = reduce(appended(OPEN, 3));
  assert.deepEqual(result.messages.at(-1), {
    message_id: 903,
    seq: 3,
    author_id: 303,
    author_name: 'Вера',
    text: 'новое',
    timestamp_ms: 42,
    reply_to: 501,
    reply_preview: 'цитата',
    reactions: [],
    attachments: [{ attachment_id: 1, media_kind: 'image' }],
  });
  const bare = reduce({ ...appended(OPEN, 4), attachments: null });
  assert.deepEqual(bare.messages.at(-1).attachments, []);
});

test('the user\'s own pushed message (from any window of the account) never counts as unread; its row still follows it', () => {
  const context = { accountId: ME, tenantId: 202 };
  const own = { ...appended(OTHER, 41, 'моё из другого окна'), author_id: 202 };
  const cases = [
    ['own, chat not open', own, OTHER, 2],
    ['own, no chat open', own, null, 2],
    ['another\'s, chat not open', appended(OTHER, 41, 'моё из другого окна'), OTHER, 3],
  ];
  for (const [what, push, chatId, unread] of cases) {
    const out = reducePush(state({ selectedId: chatId === OTHER ? OPEN : null }), push, context);
    assert.deepEqual([row(out, OTHER).snippet, row(out, OTHER).unread, row(out, OTHER).timestamp_ms], ['моё из другого окна', unread, NOW], what);
  }
});

test('MessageRemoved: only the open chat loses the message', () => {
  const cases = [
    [{ kind: 'MessageRemoved', container_tenant_id: OPEN, message_id: 501 }, [2]],
    [{ kind: 'MessageRemoved', container_tenant_id: OPEN, message_id: 999 }, [1, 2]],
    [{ kind: 'MessageRemoved', container_tenant_id: OTHER, message_id: 501 }, [1, 2]],
  ];
  for (const [push, seqs] of cases) {
    const result = reduce(push);
    assert.deepEqual(result.messages.map((m) => m.seq), seqs, JSON.stringify(push));
    assert.deepEqual(result.chats, state().chats, 'rows are not touched by a removal');
  }
});

test('MessageRemoved: loaded replies to the removed message quote nothing, as after a reopen', () => {
  const loaded = [
    message(1),
    message(2, { reply_to: 501, reply_preview: 'сообщение 1' }),
    message(3, { reply_to: 444, reply_preview: 'не загружено, тоже удалено' }),
    message(4, { reply_to: 502, reply_preview: 'сообщение 2' }),
  ];
  const removed = (id) => reduce({ kind: 'MessageRemoved', container_tenant_id: OPEN, message_id: id }, { messages: loaded });
  const view = (result) => result.messages.map((m) => [m.seq, m.reply_to, m.reply_preview]);
  assert.deepEqual(view(removed(501)), [[2, 501, null], [3, 444, 'не загружено, тоже удалено'], [4, 502, 'сообщение 2']]);
  assert.deepEqual(view(removed(444)), [[1, null, null], [2, 501, 'сообщение 1'], [3, 444, null], [4, 502, 'сообщение 2']]);
  assert.equal(removed(999).messages, loaded, 'nothing removed, nothing changed: the same list');
  assert.equal(loaded[1].reply_preview, 'сообщение 1', 'the given messages are left alone');
});

test('Typing: shown and cleared for others in the open chat; own notices and other chats ignored', () => {
  const typing = (id, by, on) => ({ kind: 'Typing', container_tenant_id: id, by_account_id: by, by_name: 'Вера', typing: on });
  const cases = [
    [typing(OPEN, 303, true), 'show', 'Вера'],
    [typing(OPEN, 303, false), 'clear', null],
    [typing(OPEN, ME, true), 'none', null],
    [typing(OPEN, ME, false), 'none', null],
    [typing(OTHER, 303, true), 'none', null],
  ];
  for (const [push, want, name] of cases) {
    const result = reduce(push);
    assert.equal(result.typing, want, JSON.stringify(push));
    assert.equal(result.typingName, name, JSON.stringify(push));
  }
});

test('ReadStateChanged: the peer position only rises, only for others in the open chat', () => {
  const read = (id, by, upTo) => ({ kind: 'ReadStateChanged', container_tenant_id: id, by_account_id: by, up_to_seq: upTo });
  const cases = [
    [read(OPEN, 303, 8), 8],
    [read(OPEN, 303, 5), 5],
    [read(OPEN, 303, 3), 5],
    [read(OPEN, ME, 9), 5],
    [read(OTHER, 303, 9), 5],
  ];
  for (const [push, want] of cases) assert.equal(reduce(push).peerReadSeq, want, JSON.stringify(push));
});

test('ReactionChanged: mine comes from the loaded message, whatever the push says', () => {
  const pushed = (id, messageId, reactions) => ({ kind: 'ReactionChanged', container_tenant_id: id, message_id: messageId, reactions });
  const list = [
    { emoji: '👍', count: 2, mine: false },
    { emoji: '🔥', count: 3, mine: true },
    { emoji: '😂', count: 1, mine: true },
  ];
  const mineOf = (result, messageId) =>
    result.messages.find((m) => m.message_id === messageId).reactions.map((r) => [r.emoji, r.count, r.mine]);
  assert.deepEqual(mineOf(reduce(pushed(OPEN, 502, list)), 502), [
    ['👍', 2, true],
    ['🔥', 3, false],
    ['😂', 1, false],
  ]);
  // A message without reactions of its own has no choice of the user's.
  assert.deepEqual(mineOf(reduce(pushed(OPEN, 501, list)), 501), [
    ['👍', 2, false],
    ['🔥', 3, false],
    ['😂', 1, false],
  ]);
  assert.deepEqual(reduce(pushed(OPEN, 999, list)).messages, state().messages);
  assert.deepEqual(reduce(pushed(OTHER, 502, list)).messages, state().messages);
});

test('insertBySeq: in its place by seq, after equal ones, at the end past the last', () => {
  const list = [message(2), message(4), message(6)];
  const seqs = (l) => l.map((m) => m.seq);
  const cases = [
    [1, [1, 2, 4, 6]],
    [3, [2, 3, 4, 6]],
    [4, [2, 4, 4, 6]],
    [9, [2, 4, 6, 9]],
  ];
  for (const [seq, expected] of cases) assert.deepEqual(seqs(insertBySeq(list, message(seq))), expected, `seq ${seq}`);
  assert.deepEqual(seqs(insertBySeq([], message(5))), [5]);
  assert.deepEqual(seqs(list), [2, 4, 6], 'the given list is left alone');
});

test('mergeOpened: the entries since the open\'s request applied to its answer in their order, each message once', () => {
  const answer = [message(3), message(5), message(8)];
  const loaded = (push) => ({ kind: 'appended', chatId: OPEN, message: { ...push, kind: undefined } });
  const since = [
    loaded(appended(OPEN, 5, 'уже в ответе')),
    loaded(appended(OPEN, 7, 'между')),
    loaded(appended(OPEN, 10, 'новее')),
    { kind: 'removed', chatId: OPEN, messageId: 503 },
    { kind: 'reaction', chatId: OPEN, messageId: 508, reactions: [{ emoji: '🔥', count: 1, mine: true }] },
    { kind: 'sent', chatId: OPEN, message: message(11, { author_id: ME, text: 'моё' }) },
    { kind: 'reacted', chatId: OPEN, messageId: 511, reactions: [{ emoji: '👍', count: 1, mine: true }] },
  ];
  const out = mergeOpened(answer, since);
  assert.deepEqual(out.messages.map((m) => [m.seq, m.text]), [[5, 'сообщение 5'], [7, 'между'], [8, 'сообщение 8'], [10, 'новее'], [11, 'моё']]);
  assert.deepEqual(out.messages.find((m) => m.seq === 8).reactions, [{ emoji: '🔥', count: 1, mine: false }]);
  assert.deepEqual(out.messages.find((m) => m.seq === 11).reactions, [{ emoji: '👍', count: 1, mine: true }]);
  assert.equal(out.pushed, true, 'a pushed message went in: the typing line goes');
  assert.deepEqual(answer.map((m) => m.seq), [3, 5, 8], 'the answer is left alone');
  assert.deepEqual(mergeOpened(null, []), { messages: [], pushed: false });
  assert.equal(mergeOpened(answer, [loaded(appended(OPEN, 5, 'уже в ответе'))]).pushed, false, 'nothing new: the typing line stays');
});

test('a push of an unknown kind changes nothing', () => {
  const before = state();
  const result = reducePush(before, { kind: 'Other', container_tenant_id: OPEN });
  assert.equal(result.chats, before.chats);
  assert.equal(result.messages, before.messages);
  assert.equal(result.peerReadSeq, 5);
  assert.equal(result.typing, 'none');
  assert.equal(result.markRead, null);
});

test('row bookkeeping: only the named chat changes, the order stays, unknown chats are not added', () => {
  const chats = [chat(1), chat(2, { unread: 0 }), chat(3)];
  const cases = [
    ['touchChat', touchChat(chats, 2, 'привет', NOW), { snippet: 'привет', unread: 0, timestamp_ms: NOW }],
    ['bumpUnread', bumpUnread(chats, 2, 'привет', NOW), { snippet: 'привет', unread: 1, timestamp_ms: NOW }],
    ['setUnread', setUnread([chat(1), chat(2, { unread: 9 }), chat(3)], 2, 0), { snippet: 'старое', unread: 0, timestamp_ms: 1000 }],
    ['setUnread to a count', setUnread(chats, 2, 4), { snippet: 'старое', unread: 4, timestamp_ms: 1000 }],
  ];
  for (const [what, result, want] of cases) {
    assert.deepEqual(order(result), [1, 2, 3], what);
    const got = result[1];
    assert.deepEqual({ snippet: got.snippet, unread: got.unread, timestamp_ms: got.timestamp_ms }, want, what);
    assert.deepEqual(result[0], chat(1), `${what}: other rows untouched`);
    assert.deepEqual(result[2], chat(3), `${what}: other rows untouched`);
  }
  assert.deepEqual(bumpUnread(chats, 99, 'x', NOW), chats);
  assert.deepEqual(chats[1], chat(2, { unread: 0 }), 'the given list is left alone');

  // The rows that did not change keep their objects, and a change that alters nothing keeps the
  // list itself, so nothing drawn from it is drawn again.
  const touched = touchChat(chats, 2, 'привет', NOW);
  assert.equal(touched[0], chats[0]);
  assert.equal(touched[2], chats[2]);
  assert.notEqual(touched[1], chats[1]);
  const same = [
    ['setUnread of a read chat to 0', setUnread(chats, 2, 0), chats],
    ['touchChat with the same text and time', touchChat(touched, 2, 'привет', NOW), touched],
    ['an unknown chat', setUnread(chats, 99, 0), chats],
  ];
  for (const [what, result, given] of same) assert.equal(result, given, what);
});

test('setReactions and mergeReactions', () => {
  const messages = [message(1), message(2)];
  const reactions = [{ emoji: '❤️', count: 1, mine: true }];
  assert.deepEqual(setReactions(messages, 502, reactions)[1].reactions, reactions);
  assert.deepEqual(setReactions(messages, 502, reactions)[0], message(1));
  assert.equal(setReactions(messages, 999, reactions), messages, 'an id not loaded changes nothing');
  assert.deepEqual(mergeReactions(null, [{ emoji: 'a', count: 1, mine: true }]), [{ emoji: 'a', count: 1, mine: false }]);
  assert.deepEqual(mergeReactions([{ emoji: 'a', count: 1, mine: true }], null), []);
});

test('sharedAttachments: every attachment in message order with its message id', () => {
  const messages = [
    message(1, { attachments: [{ attachment_id: 1 }, { attachment_id: 2 }] }),
    message(2, { attachments: null }),
    message(3, { attachments: [{ attachment_id: 1 }] }),
  ];
  assert.deepEqual(sharedAttachments(messages), [
    { attachment_id: 1, message_id: 501 },
    { attachment_id: 2, message_id: 501 },
    { attachment_id: 1, message_id: 503 },
  ]);
});

test('filterChats: trimmed, lower-cased, title or snippet, order kept', () => {
  const chats = [
    chat(1, { title: 'Походный клуб', snippet: 'Собираемся в СУББОТУ' }),
    chat(2, { title: 'Борис Петров', snippet: '' }),
    chat(3, { title: 'Книжный клуб', snippet: null }),
  ];
  const cases = [
    ['', [1, 2, 3]],
    ['   \t ', [1, 2, 3]],
    ['КЛУБ', [1, 3]],
    ['  клуб  ', [1, 3]],
    ['суббот', [1]],
    ['борис', [2]],
    ['ё', []],
    ['нет такого', []],
  ];
  for (const [query, want] of cases) assert.deepEqual(order(filterChats(chats, query)), want, JSON.stringify(query));
});

test('chatFilter: key by key it answers what filterChats answers, also after the list or a record changed', () => {
  const first = [
    chat(1, { title: 'Кино 1', snippet: 'Кто идёт?' }),
    chat(2, { title: 'Книги 2', snippet: 'про кино' }),
    chat(3, { title: 'Дача 3', snippet: null }),
    chat(4, { title: 'КИНОклуб', snippet: '' }),
  ];
  const second = touchChat(first, 3, 'кинотеатр', NOW);
  const third = first.filter((c) => c.container_tenant_id !== 1);
  const steps = [
    [first, 'к'], [first, 'ки'], [first, 'кин'], [first, 'кино'],
    [second, 'кино'], // a new snippet matches
    [second, 'кин'], [second, 'кино 1'], [second, ''], [second, 'а'],
    [third, 'а'], [third, 'ка'], [first, 'ка'], [first, '  КА '],
  ];
  const filter = chatFilter();
  for (const [list, query] of steps) {
    const got = filter(list, query);
    assert.deepEqual(order(got), order(filterChats(list, query)), `${JSON.stringify(query)} over ${order(list)}`);
  }
  assert.equal(filter(first, ''), first, 'an empty query answers the list itself');
});

test('the chat list window: the rows in view and a few more, clamped to the list; the focused row kept', () => {
  const o = OVERSCAN_ROWS;
  const cases = [
    ['unmeasured', { count: 5000, scrollTop: 0, viewHeight: 0, rowHeight: 0 }, [0, UNMEASURED_ROWS]],
    ['unmeasured, short list', { count: 3, scrollTop: 0, viewHeight: 0, rowHeight: 70 }, [0, 3]],
    ['top', { count: 5000, scrollTop: 0, viewHeight: 700, rowHeight: 70 }, [0, 10 + o]],
    ['middle, a row cut at either edge', { count: 5000, scrollTop: 7035, viewHeight: 700, rowHeight: 70 }, [100 - o, 111 + o]],
    ['the end', { count: 5000, scrollTop: 5000 * 70 - 700, viewHeight: 700, rowHeight: 70 }, [4990 - o, 5000]],
    ['scrolled beyond a list that got shorter', { count: 50, scrollTop: 300000, viewHeight: 700, rowHeight: 70 }, [40 - o, 50]],
    ['a list shorter than the view', { count: 4, scrollTop: 0, viewHeight: 700, rowHeight: 70 }, [0, 4]],
    ['no rows', { count: 0, scrollTop: 90, viewHeight: 700, rowHeight: 70 }, [0, 0]],
  ];
  for (const [what, input, [start, end]] of cases) assert.deepEqual(windowRange(input), { start, end }, what);

  const items = Array.from({ length: 30 }, (_, i) => `r${i}`);
  const indexes = (rows) => rows.map((r) => r.index);
  assert.deepEqual(indexes(windowRows(items, { start: 10, end: 14 })), [10, 11, 12, 13]);
  const kept = [
    ['above, with its neighbours, in list order', 2, [1, 2, 3, 10, 11, 12, 13]],
    ['the first row above', 0, [0, 1, 10, 11, 12, 13]],
    ['next to the range: the rows between once', 8, [7, 8, 9, 10, 11, 12, 13]],
    ['below, the last row', 29, [10, 11, 12, 13, 28, 29]],
    ['inside: nothing more', 12, [10, 11, 12, 13]],
    ['at the range end', 14, [10, 11, 12, 13, 14, 15]],
    ['gone from the list', 30, [10, 11, 12, 13]],
  ];
  for (const [what, keep, want] of kept) assert.deepEqual(indexes(windowRows(items, { start: 10, end: 14 }, keep)), want, what);
  assert.deepEqual(windowRows(items, { start: 28, end: 40 }).map((r) => r.item), ['r28', 'r29']);
});

test('leadingPart: the first units, never half a surrogate pair; short texts whole', () => {
  const cases = [
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'abc'],
    ['ab😀cd', 3, 'ab'],
    ['ab😀cd', 4, 'ab😀'],
    [null, 3, ''],
  ];
  for (const [text, max, want] of cases) assert.equal(leadingPart(text, max), want, JSON.stringify([text, max]));
  assert.equal(leadingPart('я'.repeat(3_000_000), LINE_PREVIEW_CHARS).length, LINE_PREVIEW_CHARS);
});

test('canLeave: groups, groups with topics and channels, never direct chats or the own notes', () => {
  const cases = [
    [{ type_code: 'g', is_self: false }, true],
    [{ type_code: 'gt', is_self: false }, true],
    [{ type_code: 'c', is_self: false }, true],
    [{ type_code: 'd', is_self: false }, false],
    [{ type_code: 'd', is_self: true }, false],
    [{ type_code: 'g', is_self: true }, false],
    [{ type_code: 'x', is_self: false }, false],
  ];
  for (const [fields, want] of cases) assert.equal(canLeave(fields), want, JSON.stringify(fields));
});

test('errorOutcome: the banner for a lost connection, the text as it is, the general line otherwise', () => {
  const cases = [
    ['KNET_DISCONNECTED: отказ транспорта', { disconnected: true, text: '' }],
    ['KNET_DISCONNECTED:', { disconnected: true, text: '' }],
    ['сервер отклонил запрос [forbidden]: нет доступа', { disconnected: false, text: 'сервер отклонил запрос [forbidden]: нет доступа' }],
    [' отказ KNET_DISCONNECTED: ', { disconnected: false, text: ' отказ KNET_DISCONNECTED: ' }],
    [new TypeError('Failed to fetch'), { disconnected: false, text: 'Ошибка обращения к серверу.' }],
    [undefined, { disconnected: false, text: 'Ошибка обращения к серверу.' }],
  ];
  for (const [error, want] of cases) assert.deepEqual(errorOutcome(error), want, String(error));
  assert.deepEqual(asList(null), []);
  assert.deepEqual(asList({ chats: [] }), []);
});

test('ratios: clamped into their ranges, anything but a number gives the default', () => {
  const cases = [
    [LEFT_RANGE, 0.9, 0.35],
    [LEFT_RANGE, 0.1, 0.16],
    [LEFT_RANGE, 0.3, 0.3],
    [LEFT_RANGE, '0.3', 0.24],
    [LEFT_RANGE, null, 0.24],
    [LEFT_RANGE, Number.NaN, 0.24],
    [LEFT_RANGE, Infinity, 0.35],
    [RIGHT_RANGE, 0.9, 0.3],
    [RIGHT_RANGE, 0, 0.16],
    [RIGHT_RANGE, undefined, 0.22],
  ];
  for (const [range, value, want] of cases) assert.equal(clampRatio(value, range), want, `${value}`);
});

test('the stored layout: 0.9 gives a left column of 35 %, text ratios give 24 % and 22 %', () => {
  const stored = new Map();
  globalThis.localStorage = { getItem: (k) => stored.get(k) ?? null };
  const cases = [
    ['{"leftRatio":0.9,"rightRatio":0.2,"infoOpen":true}', ['35.000%', '20.000%', true]],
    ['{"leftRatio":"0.3","rightRatio":"0.2","infoOpen":true}', ['24.000%', '22.000%', false]],
    ['{"leftRatio":0.01,"rightRatio":0.99}', ['16.000%', '30.000%', false]],
    [null, ['24.000%', '22.000%', false]],
  ];
  for (const [text, want] of cases) {
    if (text === null) stored.clear();
    else stored.set('korvenna.layout.v1', text);
    const layout = columnsFromLayout(readLayout());
    assert.deepEqual([ratioPercent(layout.leftRatio), ratioPercent(layout.rightRatio), layout.infoOpen], want, String(text));
  }
  delete globalThis.localStorage;
});

test('percentages with three decimals and the grid columns', () => {
  const cases = [
    [0.24, '24.000%'],
    [0.35, '35.000%'],
    [0.16, '16.000%'],
    [1 / 3, '33.333%'],
    [0.123456, '12.346%'],
    [0, '0.000%'],
  ];
  for (const [ratio, want] of cases) assert.equal(ratioPercent(ratio), want, String(ratio));
  assert.equal(columnsStyle(0.24, 0.22), '--cols-left: max(24.000%, 19.5rem); --cols-right: max(22.000%, 19.5rem)');
  assert.deepEqual([ariaPercent(0.16), ariaPercent(0.35), ariaPercent(0.3), ariaPercent(0.245)], [16, 35, 30, 25]);
});

test('splitter ratios from the pointer and the arrow keys', () => {
  const rect = { left: 64, right: 1064, width: 1000 };
  const pointer = [
    ['left', rect, 304, 0.24],
    ['left', rect, 2000, 0.35],
    ['left', rect, 0, 0.16],
    ['right', rect, 864, 0.2],
    ['right', rect, 64, 0.3],
    ['left', { left: 0, right: 0, width: 0 }, 500, 0.27],
    ['left', undefined, 500, 0.27],
  ];
  for (const [side, r, x, want] of pointer) {
    const range = side === 'left' ? LEFT_RANGE : RIGHT_RANGE;
    assert.ok(Math.abs(ratioFromPointer(side, r, x, 0.27, range) - want) < 1e-9, `${side} ${x}`);
  }
  const keys = [
    ['left', 'ArrowLeft', 0.24, 0.22],
    ['left', 'ArrowRight', 0.24, 0.26],
    ['right', 'ArrowLeft', 0.22, 0.24],
    ['right', 'ArrowRight', 0.22, 0.2],
    ['left', 'ArrowRight', 0.34, 0.35],
    ['left', 'ArrowLeft', 0.17, 0.16],
    ['right', 'ArrowLeft', 0.3, 0.3],
    ['right', 'ArrowRight', 0.16, 0.16],
  ];
  for (const [side, key, ratio, want] of keys) {
    const range = side === 'left' ? LEFT_RANGE : RIGHT_RANGE;
    assert.ok(Math.abs(ratioFromKey(side, key, ratio, range) - want) < 1e-9, `${side} ${key} ${ratio}`);
  }
  for (const key of ['ArrowUp', 'Home', 'Enter', 'a']) assert.equal(ratioFromKey('left', key, 0.24, LEFT_RANGE), null, key);
});

test('a menu at the pointer stays inside the window, 4 px from every edge', () => {
  const viewport = { width: 1100, height: 760 };
  const size = { width: 230, height: 150 };
  const cases = [
    [{ x: 100, y: 100 }, { left: 100, top: 100 }],
    [{ x: 1090, y: 100 }, { left: 866, top: 100 }],
    [{ x: 100, y: 750 }, { left: 100, top: 606 }],
    [{ x: 1099, y: 759 }, { left: 866, top: 606 }],
    [{ x: 0, y: 1 }, { left: 4, top: 4 }],
  ];
  for (const [point, want] of cases) assert.deepEqual(placeAtPointer(point, size, viewport), want, JSON.stringify(point));
  // A menu larger than the window starts at the margin.
  assert.deepEqual(placeAtPointer({ x: 50, y: 50 }, { width: 2000, height: 2000 }, viewport), { left: 4, top: 4 });
});
