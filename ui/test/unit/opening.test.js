import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bumpUnread, clearUnread } from '../../src/main/chats.js';
import {
  LOADED,
  OPENING,
  OPEN_FAILED,
  applyRows,
  beginOpen,
  isAwaited,
  openFailed,
  openLoaded,
  routePush,
  rowsRequest,
} from '../../src/main/opening.js';

const push = (kind, id) => ({ kind, container_tenant_id: id });
const appended = (id) => push('MessageAppended', id);

test('an open\'s life: held pushes stay with the same chat opened again, go to the rows for another; its answer or failure', () => {
  const first = beginOpen(null, 7, 1);
  assert.deepEqual(first, { open: { id: 7, phase: OPENING, call: 1, held: [], error: '' }, released: [] });
  first.open.held.push(appended(7));

  const again = beginOpen(first.open, 7, 2);
  assert.deepEqual([again.open.held.length, again.released.length], [1, 0], 'the same chat opened again keeps them');
  const other = beginOpen(again.open, 9, 3);
  assert.deepEqual([other.open.held.length, other.released.length], [0, 1], 'another chat: they go to the rows');
  const afterLoad = beginOpen({ id: 9, phase: LOADED, call: 3, held: [], error: '' }, 9, 4);
  assert.deepEqual(afterLoad.released, [], 'a loaded chat holds nothing');

  const cases = [
    [other.open, 9, 3, true],
    [other.open, 9, 2, false],
    [other.open, 7, 3, false],
    [null, 9, 3, false],
    [{ ...other.open, phase: OPEN_FAILED }, 9, 3, false],
  ];
  for (const [open, id, call, want] of cases) assert.equal(isAwaited(open, id, call), want, JSON.stringify([open?.phase, id, call]));

  const held = { ...first.open, held: [appended(7), push('MessageRemoved', 7)] };
  const loaded = openLoaded(held);
  assert.deepEqual([loaded.open.phase, loaded.open.held, loaded.held.length], [LOADED, [], 2]);
  const failed = openFailed(held, 'нет доступа');
  assert.deepEqual([failed.open.phase, failed.open.error, failed.open.held, failed.released.length], [OPEN_FAILED, 'нет доступа', [], 2]);
});

test('routePush: held while opening, applied once loaded, rows only after a failed open', () => {
  const at = (phase) => ({ id: 7, phase, call: 1, held: [], error: '' });
  const kinds = ['MessageAppended', 'MessageRemoved', 'ReactionChanged', 'Typing', 'ReadStateChanged'];
  const want = {
    [OPENING]: ['hold', 'hold', 'hold', 'open', 'open'],
    [LOADED]: ['open', 'open', 'open', 'open', 'open'],
    [OPEN_FAILED]: ['row', 'row', 'row', 'row', 'row'],
  };
  for (const [phase, routes] of Object.entries(want)) {
    assert.deepEqual(kinds.map((k) => routePush(at(phase), push(k, 7))), routes, phase);
    assert.deepEqual(kinds.map((k) => routePush(at(phase), push(k, 9))), kinds.map(() => 'open'), `${phase}: another chat's`);
  }
  assert.equal(routePush(null, appended(7)), 'open', 'no chat open');
});

test('applyRows: the answer for the requested rows, except those changed since the request, which are read once more', () => {
  const row = (id, fields = {}) => ({ container_tenant_id: id, title: `чат ${id}`, snippet: 'старое', unread: 2, timestamp_ms: 1, ...fields });
  const chats = [row(1), row(2), row(3), row(4)];
  const stale = new Map([
    [1, 0],
    [2, 0],
    [3, 1],
    [5, 0],
  ]);
  const request = rowsRequest(chats, stale);
  assert.deepEqual([...request.before.keys()], [1, 2, 3], 'a chat not in the list is not asked for');
  // Meanwhile: a push in chat 2, a read mark in chat 3, nothing in chat 1.
  let now = bumpUnread(chats, 2, 'новое после запроса', 50);
  now = clearUnread(now, 3);
  const answer = [1, 2, 3, 4, 6].map((id) => row(id, { snippet: `с сервера ${id}`, unread: 1 }));
  const out = applyRows(now, answer, request);
  assert.deepEqual(
    out.chats.map((c) => [c.container_tenant_id, c.snippet, c.unread]),
    [
      [1, 'с сервера 1', 1],
      [2, 'новое после запроса', 3],
      [3, 'старое', 0],
      [4, 'старое', 2],
    ],
  );
  assert.deepEqual([...out.again], [[2, 1]], 'chat 2 once more; chat 3 was already read again once');
  assert.equal(out.chats[3], now[3], 'a row not asked for keeps its record');

  const untouched = applyRows(chats, [], request);
  assert.equal(untouched.chats, chats, 'nothing answered, nothing changed');
});
