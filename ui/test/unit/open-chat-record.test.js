import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LOADED,
  OPENING,
  OPEN_FAILED,
  beginOpen,
  isAwaited,
  messagesWithEntry,
  openFailed,
  openLoaded,
  shows,
} from '../../src/main/openChatRecord.js';

const message = (seq, fields = {}) => ({ message_id: 500 + seq, seq, author_id: 303, text: `сообщение ${seq}`, reactions: [], ...fields });

test('an open\'s life: opening, then its answer or its failure; only the newest open\'s answer is awaited', () => {
  const request = { id: 1, from: 4 };
  const first = beginOpen(7, 1, request);
  assert.deepEqual(first, { id: 7, phase: OPENING, call: 1, request, error: '' });
  const other = beginOpen(9, 3, { id: 2, from: 6 });
  const cases = [
    [other, 9, 3, true],
    [other, 9, 2, false],
    [other, 7, 3, false],
    [null, 9, 3, false],
    [{ ...other, phase: OPEN_FAILED }, 9, 3, false],
    [openLoaded(other), 9, 3, false],
  ];
  for (const [open, id, call, want] of cases) assert.equal(isAwaited(open, id, call), want, JSON.stringify([open?.phase, id, call]));
  assert.deepEqual([openLoaded(first).phase, openLoaded(first).request], [LOADED, request]);
  const failed = openFailed(first, 'нет доступа');
  assert.deepEqual([failed.phase, failed.error], [OPEN_FAILED, 'нет доступа']);
  assert.equal(first.phase, OPENING, 'the given record is left alone');
});

test('shows: only a loaded chat takes changes into its feed; one opening takes them from the journal, a failed one never', () => {
  const at = (phase) => ({ id: 7, phase, call: 1, request: null, error: '' });
  const cases = [
    [at(LOADED), 7, true],
    [at(OPENING), 7, false],
    [at(OPEN_FAILED), 7, false],
    [at(LOADED), 9, false],
    [null, 7, false],
  ];
  for (const [open, id, want] of cases) assert.equal(shows(open, id), want, `${open?.phase} ${id}`);
});

test('messagesWithEntry: each change once, by seq or by id; the same list when it changes nothing', () => {
  const list = [message(1), message(3, { reactions: [{ emoji: '👍', count: 1, mine: true }] }), message(5, { reply_to: 503, reply_preview: 'сообщение 3' })];
  const seqs = (l) => l.map((m) => m.seq);
  const cases = [
    ['a pushed message in its place', { kind: 'appended', message: message(4) }, [1, 3, 4, 5]],
    ['one already listed', { kind: 'appended', message: message(3) }, null],
    ['an echo', { kind: 'sent', message: message(6) }, [1, 3, 5, 6]],
    ['an echo its push listed', { kind: 'sent', message: message(5) }, null],
    ['a message a check found', { kind: 'found', message: message(2) }, [1, 2, 3, 5]],
    ['a removal', { kind: 'removed', messageId: 503 }, [1, 5]],
    ['a removal of a message not loaded', { kind: 'removed', messageId: 999 }, null],
    ['an unknown change', { kind: 'left' }, null],
  ];
  for (const [what, entry, want] of cases) {
    const out = messagesWithEntry(list, entry);
    if (want === null) assert.equal(out, list, what);
    else assert.deepEqual(seqs(out), want, what);
  }
  assert.equal(messagesWithEntry(list, { kind: 'removed', messageId: 503 })[1].reply_preview, null, 'its quote goes with it');
  const pushed = messagesWithEntry(list, { kind: 'reaction', messageId: 503, reactions: [{ emoji: '👍', count: 2, mine: false }, { emoji: '🔥', count: 1, mine: true }] });
  assert.deepEqual(pushed[1].reactions.map((r) => [r.emoji, r.mine]), [['👍', true], ['🔥', false]], 'mine from the loaded message');
  const own = messagesWithEntry(list, { kind: 'reacted', messageId: 501, reactions: [{ emoji: '🔥', count: 1, mine: true }] });
  assert.deepEqual(own[0].reactions, [{ emoji: '🔥', count: 1, mine: true }], 'the answer of the user\'s own reaction as it is');
  assert.equal(list[1].reactions[0].count, 1, 'the given messages are left alone');
});
