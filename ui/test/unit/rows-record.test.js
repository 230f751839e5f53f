import { test } from 'node:test';
import assert from 'node:assert/strict';
import { counts, mergeList, rowsWithEntry, unreadAfterRead, unsettles } from '../../src/main/rowsRecord.js';

const row = (id, fields = {}) => ({ container_tenant_id: id, title: `чат ${id}`, snippet: 'старое', unread: 2, timestamp_ms: 1, ...fields });
const appended = (chatId, seq, counted, fields = {}) => ({ kind: 'appended', chatId, message: { seq }, snippet: `новое ${seq}`, counted, at: 50, ...fields });
const view = (chats) => chats.map((c) => [c.container_tenant_id, c.snippet, c.unread]);
const noAsOf = () => ({ fields: new Map(), unread: new Map() });

test('counts: another member\'s message not shown and not known read; the user\'s own never', () => {
  const cases = [
    ['another\'s, not shown', { author_id: 303, seq: 5 }, { tenantId: 202, shown: false }, true],
    ['another\'s, shown in the feed', { author_id: 303, seq: 5 }, { tenantId: 202, shown: true }, false],
    ['the user\'s own', { author_id: 202, seq: 5 }, { tenantId: 202, shown: false }, false],
    ['another\'s, read already', { author_id: 303, seq: 5 }, { tenantId: 202, shown: false, readUpTo: 5 }, false],
    ['another\'s, after what was read', { author_id: 303, seq: 6 }, { tenantId: 202, shown: false, readUpTo: 5 }, true],
  ];
  for (const [what, push, context, want] of cases) assert.equal(counts(push, context), want, what);
});

test('rowsWithEntry and unsettles: what each change does to the rows as it comes, and which leave a count unknown', () => {
  const chats = [row(1), row(2)];
  const cases = [
    ['a message counted', appended(2, 5, true), [[1, 'старое', 2], [2, 'новое 5', 3]], true],
    ['a message not counted', appended(2, 5, false), [[1, 'старое', 2], [2, 'новое 5', 2]], false],
    ['the user\'s send', { kind: 'sent', chatId: 1, snippet: 'моё', at: 50 }, [[1, 'моё', 2], [2, 'старое', 2]], false],
    ['a check found the last message', { kind: 'found', chatId: 1, snippet: 'найдено', at: 50, last: true }, [[1, 'найдено', 2], [2, 'старое', 2]], false],
    ['a check found an older one', { kind: 'found', chatId: 1, snippet: 'найдено', at: 50, last: false }, null, false],
    ['left', { kind: 'left', chatId: 1 }, [[2, 'старое', 2]], false],
    ['a removal', { kind: 'removed', chatId: 1, messageId: 9 }, null, true],
    ['a read elsewhere', { kind: 'read', chatId: 1, upToSeq: 9 }, null, true],
    ['an unknown chat', appended(77, 5, true), null, true],
  ];
  for (const [what, entry, want, unsure] of cases) {
    const out = rowsWithEntry(chats, entry);
    if (want === null) assert.equal(out, chats, `${what}: the very list`);
    else assert.deepEqual(view(out), want, what);
    assert.equal(unsettles(entry), unsure, `${what}: unsettles`);
  }
  assert.equal(rowsWithEntry(chats, appended(2, 5, false))[1].timestamp_ms, 50, 'the time is the page\'s clock at the change');
});

test('mergeList, rows read again: the answer for the requested rows with what came after on top; those left unsure are read once more', () => {
  const chats = [row(1), row(2), row(3), row(4)];
  const request = { id: 1, from: 10 };
  // Meanwhile: a message counted in chat 2; chat 3 read, acknowledged after the request went out.
  const since = [appended(2, 7, true, { snippet: 'новое после запроса' })];
  let now = rowsWithEntry(chats, since[0]);
  now = now.map((c) => (c.container_tenant_id === 3 ? { ...c, unread: 0 } : c));
  const asOf = { fields: new Map(), unread: new Map([[3, 12]]) };
  const answer = [1, 2, 3, 4, 6].map((id) => row(id, { snippet: `с сервера ${id}`, unread: 1 }));
  const out = mergeList(now, answer, request, since, asOf, new Set([1, 2, 3, 5]));
  assert.deepEqual(view(out.chats), [
    [1, 'с сервера 1', 1],
    [2, 'новое после запроса', 2],
    [3, 'с сервера 3', 0],
    [4, 'старое', 2],
  ]);
  assert.deepEqual(out.again, [2], 'the count of chat 2 may hold its message twice: read once more');
  assert.deepEqual([out.fields, out.unread], [[1, 2, 3], [1, 2]], 'chat 3 keeps the newer count of its read mark');
  assert.equal(out.chats[3], now[3], 'a row not asked for keeps its record');

  const untouched = mergeList(chats, [], request, [], noAsOf(), new Set([1]));
  assert.equal(untouched.chats, chats, 'nothing answered, nothing changed');
  const same = mergeList(chats, [row(1)], request, [], noAsOf(), new Set([1]));
  assert.equal(same.chats, chats, 'a row the answer leaves as it was keeps its object, and the list too');
});

test('mergeList, the whole list: its rows and order, what came after on top, newer answers kept, a chat left stays gone', () => {
  const request = { id: 2, from: 20 };
  const shown = [row(1, { snippet: 'новее', unread: 0 }), row(2), row(3)];
  const asOf = { fields: new Map([[1, 25], [9, 25]]), unread: new Map() };
  const since = [appended(3, 4, true), { kind: 'left', chatId: 2 }, appended(5, 8, false)];
  const answer = [row(5, { snippet: 'пятый' }), row(3, { snippet: 'третий', unread: 1 }), row(2), row(1, { snippet: 'старее', unread: 4 })];
  const withStarted = [...shown, row(9, { snippet: 'начатый только что' })];
  const out = mergeList(withStarted, answer, request, since, asOf);
  assert.deepEqual(view(out.chats), [
    [5, 'новое 8', 2],
    [3, 'новое 4', 2],
    [1, 'новее', 0],
    [9, 'начатый только что', 2],
  ]);
  assert.equal(out.chats[2], withStarted[0], 'a row a newer answer gave keeps its record');
  assert.deepEqual(out.again, [3], 'only the count a counted message may have moved twice is read again');

  // Before the first list: nothing shown, the pushes since its request on top of it.
  const first = mergeList([], [row(1), row(2, { unread: 0 })], { id: 3, from: 0 }, [appended(2, 3, true), appended(77, 1, true)], noAsOf());
  assert.deepEqual(view(first.chats), [[1, 'старое', 2], [2, 'новое 3', 1]]);
});

test('unreadAfterRead: after a read acknowledged, what came after its request beyond its seq and is counted', () => {
  const since = [appended(1, 4, true), appended(1, 5, true), appended(1, 6, false), appended(1, 7, true), { kind: 'removed', chatId: 1 }];
  assert.equal(unreadAfterRead(4, since), 2);
  assert.equal(unreadAfterRead(7, since), 0);
  assert.equal(unreadAfterRead(0, []), 0);
});
