import { test } from 'node:test';
import assert from 'node:assert/strict';

// Day keys and labels are local dates; the zone is set before the formatters are made.
process.env.TZ = 'Europe/Moscow';
const { DRAWN_AT_ONCE, FIRST_DRAWN, FOLLOW_PX, buildFeed, drawnItems, isFileDrag, landsIn, shouldFollow } = await import(
  '../../src/main/feed.js'
);

const ME = 202;
const VERA = 303;
const BORIS = 404;
const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const NOW = local(2025, 6, 15, 18, 0);

let nextSeq = 1;
const m = (author, timestamp_ms, fields = {}) => {
  const seq = nextSeq++;
  return {
    message_id: 700 + seq,
    seq,
    author_id: author,
    author_name: String(author),
    text: `текст ${seq}`,
    timestamp_ms,
    reply_to: null,
    reply_preview: null,
    reactions: [],
    attachments: [],
    ...fields,
  };
};

// The feed as short lines: "day <id> <label>" and "msg <id> mine|other author|-".
const lines = (items) =>
  items.map((item) =>
    item.kind === 'day'
      ? `day ${item.id} ${item.label}`
      : `msg ${item.id} ${item.mine ? 'mine' : 'other'} ${item.showAuthor ? 'author' : '-'}`,
  );

test('buildFeed: separators, author runs and own messages', () => {
  nextSeq = 1;
  const cases = [
    {
      what: 'one author on two days: the author again on the first message of the second day',
      messages: [m(VERA, local(2025, 6, 14, 9)), m(VERA, local(2025, 6, 14, 23, 59)), m(VERA, local(2025, 6, 15, 0, 1))],
      want: [
        'day date-2025-06-14-1 Вчера',
        'msg m-701 other author',
        'msg m-702 other -',
        'day date-2025-06-15-3 Сегодня',
        'msg m-703 other author',
      ],
    },
    {
      what: 'a message without a time: no separator, a new run, and the next dated message repeats its day',
      messages: [m(VERA, local(2025, 6, 15, 9)), m(VERA, 0), m(VERA, local(2025, 6, 15, 10)), m(VERA, local(2025, 6, 15, 11))],
      want: [
        'day date-2025-06-15-4 Сегодня',
        'msg m-704 other author',
        'msg m-705 other author',
        'day date-2025-06-15-6 Сегодня',
        'msg m-706 other author',
        'msg m-707 other -',
      ],
    },
    {
      what: 'two messages without a time in a row share their run',
      messages: [m(BORIS, 0), m(BORIS, 0), m(ME, 0)],
      want: ['msg m-708 other author', 'msg m-709 other -', 'msg m-710 mine author'],
    },
    {
      what: 'own and other authors interleaved: each change of author starts a run',
      messages: [
        m(ME, local(2025, 3, 5, 9)),
        m(VERA, local(2025, 3, 5, 9, 1)),
        m(VERA, local(2025, 3, 5, 9, 2)),
        m(ME, local(2025, 3, 5, 9, 3)),
        m(ME, local(2025, 3, 5, 9, 4)),
        m(BORIS, local(2025, 3, 5, 9, 5)),
        m(VERA, local(2025, 3, 5, 9, 6)),
      ],
      want: [
        'day date-2025-03-05-11 5 марта',
        'msg m-711 mine author',
        'msg m-712 other author',
        'msg m-713 other -',
        'msg m-714 mine author',
        'msg m-715 mine -',
        'msg m-716 other author',
        'msg m-717 other author',
      ],
    },
    {
      what: 'a date of another year carries the year; the local date decides the day, not UTC',
      messages: [m(VERA, local(2024, 12, 31, 23, 30)), m(VERA, Date.UTC(2024, 11, 31, 22, 30))],
      want: ['day date-2024-12-31-18 31 декабря 2024 г.', 'msg m-718 other author', 'day date-2025-01-01-19 1 января', 'msg m-719 other author'],
    },
    {
      what: 'a time that is no date is treated as no time',
      messages: [m(VERA, local(2025, 6, 15, 9)), m(VERA, 8.64e15 + 1), m(VERA, null)],
      want: ['day date-2025-06-15-20 Сегодня', 'msg m-720 other author', 'msg m-721 other author', 'msg m-722 other -'],
    },
    {
      what: 'a message sent twice keeps both, under distinct identities',
      messages: (() => {
        const once = m(VERA, local(2025, 6, 15, 9));
        return [once, once, { ...once, seq: once.seq }];
      })(),
      want: ['day date-2025-06-15-23 Сегодня', 'msg m-723 other author', 'msg m-723~2 other -', 'msg m-723~3 other -'],
    },
    { what: 'no messages, no items', messages: [], want: [] },
  ];
  for (const { what, messages, want } of cases) {
    assert.deepEqual(lines(buildFeed(messages, ME, NOW)), want, what);
  }
});

test('buildFeed: message items carry the message itself, and the labels follow the reference time', () => {
  const message = m(ME, local(2025, 6, 13, 8));
  const [day, item] = buildFeed([message], ME, NOW);
  assert.equal(item.message, message);
  assert.deepEqual([day.kind, day.label], ['day', '13 июня']);
  assert.equal(buildFeed([message], ME, local(2025, 6, 14, 1))[0].label, 'Вчера');
  assert.equal(buildFeed([message], ME, local(2025, 6, 13, 23))[0].label, 'Сегодня');
});

test('shouldFollow: just loaded always, otherwise only under the follow distance, never while loading', () => {
  const cases = [
    [{ loading: false, justLoaded: true, distance: 5000 }, true],
    [{ loading: false, justLoaded: false, distance: 0 }, true],
    [{ loading: false, justLoaded: false, distance: FOLLOW_PX - 0.5 }, true],
    [{ loading: false, justLoaded: false, distance: FOLLOW_PX }, false],
    [{ loading: false, justLoaded: false, distance: 150 }, false],
    [{ loading: true, justLoaded: false, distance: 0 }, false],
  ];
  for (const [state, want] of cases) assert.equal(shouldFollow(state), want, JSON.stringify(state));
});

test('isFileDrag: drags whose types include "Files", or a list of URIs as a file manager\'s drag shows in the desktop web view', () => {
  const cases = [
    [{ dataTransfer: { types: ['Files'] } }, true],
    [{ dataTransfer: { types: ['text/plain', 'Files'] } }, true],
    [{ dataTransfer: { types: ['text/uri-list', 'text/html'] } }, true],
    [{ dataTransfer: { types: ['text/plain', 'text/html'] } }, false],
    [{ dataTransfer: { types: ['files'] } }, false],
    [{ dataTransfer: null }, false],
    [{}, false],
  ];
  for (const [event, want] of cases) assert.equal(isFileDrag(event), want, JSON.stringify(event));
});

test('landsIn: a drop point inside the box or on its edge', () => {
  const box = { left: 10, top: 20, right: 110, bottom: 220 };
  const cases = [
    [[60, 120], true],
    [[10, 20], true],
    [[110, 220], true],
    [[9, 120], false],
    [[60, 221], false],
    [[NaN, 120], false],
    [[undefined, 120], false],
  ];
  for (const [[x, y], want] of cases) assert.equal(landsIn(box, x, y), want, `${x}, ${y}`);
});

test('drawnItems: a long feed from its newest items, a short one whole, the waiting ones counted from the oldest', () => {
  const list = (n) => Array.from({ length: n }, (_, i) => i);
  const long = DRAWN_AT_ONCE + 10;
  const cases = [
    ['before the first drawing, a short feed whole', list(DRAWN_AT_ONCE), null, list(DRAWN_AT_ONCE)],
    ['before the first drawing, a long one from its newest', list(long), null, list(long).slice(long - FIRST_DRAWN)],
    ['nothing waits', list(long), 0, list(long)],
    ['the oldest 30 wait', list(long), 30, list(long).slice(30)],
    ['an empty feed', [], null, []],
  ];
  for (const [what, items, hidden, want] of cases) assert.deepEqual(drawnItems(items, hidden), want, what);
});

const { firstHidden, nextHidden, reduceFollow, startFollowing } = await import('../../src/main/feedView.js');

test('reduceFollow: the bottom is kept while pinned, whatever grows or settles; only the user scrolling up unpins; own sends go to the bottom', () => {
  const loaded = { pinned: true, loading: false, top: 900 };
  const up = { pinned: false, loading: false, top: 400 };
  const touched = reduceFollow(loaded, { type: 'userInput' }).state;
  const cases = [
    ['loading: nothing moves', startFollowing(), { type: 'changed', loading: true, distance: 0 }, { bottom: false, jump: null, pinned: true }],
    ['just loaded, far from the bottom', { ...startFollowing(), pinned: false }, { type: 'changed', loading: false, distance: 5000 }, { bottom: true, jump: null, pinned: false }],
    ['pinned, a tall message', loaded, { type: 'changed', loading: false, distance: 600 }, { bottom: true, jump: null, pinned: true }],
    ['up, a change within 80 px', up, { type: 'changed', loading: false, distance: 79 }, { bottom: true, jump: null, pinned: false }],
    ['up, 120 px: stays, no button', up, { type: 'changed', loading: false, distance: 120 }, { bottom: false, jump: false, pinned: false }],
    ['up, 300 px: stays, the button', up, { type: 'changed', loading: false, distance: 300 }, { bottom: false, jump: true, pinned: false }],
    // A scroll event a frame late: the composer grew again since the view went to the bottom.
    ['pinned, a late scroll event finds the feed grown', loaded, { type: 'scrolled', distance: 24, top: 900 }, { bottom: false, jump: false, pinned: true }],
    ['pinned, the user scrolls up', loaded, { type: 'scrolled', distance: 150, top: 750 }, { bottom: false, jump: false, pinned: false }],
    ['pinned, the user scrolls far up', loaded, { type: 'scrolled', distance: 450, top: 450 }, { bottom: false, jump: true, pinned: false }],
    ['up, the user back at the bottom', up, { type: 'scrolled', distance: 0.5, top: 899.5 }, { bottom: false, jump: false, pinned: true }],
    ['up, the user scrolls down a little', up, { type: 'scrolled', distance: 100, top: 500 }, { bottom: false, jump: false, pinned: false }],
    ['pinned, the feed shrinks (the composer grows)', loaded, { type: 'resized', distance: 48 }, { bottom: true, jump: null, pinned: true }],
    ['up, the feed shrinks', up, { type: 'resized', distance: 248 }, { bottom: false, jump: true, pinned: false }],
    ['up, an own send', up, { type: 'sent' }, { bottom: true, jump: null, pinned: true }],
    ['at the bottom', up, { type: 'atBottom', top: 1000 }, { bottom: false, jump: false, pinned: true }],
    // A bubble settling between frames, no hand of the user's on the feed: put back at the bottom.
    ['pinned, found 3 px above, untouched', loaded, { type: 'scrolled', distance: 3, top: 897 }, { bottom: true, jump: null, pinned: true }],
    ['pinned, found 4 px above, untouched', loaded, { type: 'scrolled', distance: 4, top: 896 }, { bottom: true, jump: null, pinned: true }],
    ['pinned, 3 px up after the user\'s wheel', touched, { type: 'scrolled', distance: 3, top: 897 }, { bottom: false, jump: false, pinned: false }],
    ['pinned, 1 px up after the user\'s key', touched, { type: 'scrolled', distance: 1, top: 899 }, { bottom: false, jump: false, pinned: false }],
    ['pinned, the user back at the bottom', touched, { type: 'scrolled', distance: 0, top: 900 }, { bottom: false, jump: false, pinned: true }],
    ['up, 3 px from the bottom, untouched: not pinned again', up, { type: 'scrolled', distance: 3, top: 401 }, { bottom: false, jump: false, pinned: false }],
    ['the view leaves for a message', loaded, { type: 'left' }, { bottom: false, jump: null, pinned: false }],
    ['the view keeps what shows while it draws older items', loaded, { type: 'placed', top: 1500 }, { bottom: false, jump: null, pinned: true }],
  ];
  for (const [what, state, event, want] of cases) {
    const out = reduceFollow(state, event);
    assert.deepEqual({ bottom: out.bottom, jump: out.jump, pinned: out.state.pinned }, want, what);
    assert.equal(out.state.top, 'top' in event ? event.top : state.top, `${what}: the scroll top seen`);
  }
  // The user's hand counts until the view puts the feed at its bottom again.
  assert.equal(touched.userMoved, true);
  assert.equal(reduceFollow(touched, { type: 'atBottom', top: 950 }).state.userMoved, false);
  // The scroll top a late event is compared with is the one the view last set.
  const after = reduceFollow(loaded, { type: 'atBottom', top: 948 }).state;
  assert.equal(reduceFollow(after, { type: 'scrolled', distance: 30, top: 948 }).state.pinned, true);
});

test('the drawing steps: one step more at once for a view the first drawing does not fill, then a step at a time', () => {
  const cases = [
    ['fills the view', 76, 2000, 700, 76],
    ['leaves it short', 76, 800, 700, 52],
    ['short, fewer waiting than a step', 10, 300, 700, 0],
    ['nothing waits', 0, 300, 700, 0],
  ];
  for (const [what, waiting, scrollHeight, clientHeight, want] of cases) {
    assert.equal(firstHidden(waiting, scrollHeight, clientHeight), want, what);
  }
  assert.deepEqual([nextHidden(76), nextHidden(24), nextHidden(5)], [52, 0, 0]);
});
