import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FALLBACK,
  MEDIA_TABS,
  aboutKind,
  attachmentKey,
  bioChanged,
  createUserSearch,
  downloadName,
  groupTitle,
  infoSubtitle,
  memberName,
  parseJoinId,
  profileCard,
  profileError,
  resultsView,
  roleLabel,
  tabCounts,
  tabItems,
  tileRef,
} from '../../src/main/panels.js';

// A clock the test moves by hand, and a find_users whose answers the test settles one by one.
function harness() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  const requests = [];
  const states = [];
  const disconnects = [];
  const search = createUserSearch({
    find: (query) =>
      new Promise((resolve, reject) => {
        requests.push({ query, resolve, reject });
      }),
    onChange: (state) => states.push(state),
    onDisconnect: () => disconnects.push(now),
    schedule: (fn, ms) => {
      const id = nextId++;
      timers.set(id, { at: now + ms, fn });
      return id;
    },
    cancel: (id) => timers.delete(id),
  });
  return {
    search,
    requests,
    disconnects,
    timers,
    state: () => states.at(-1),
    advance(ms) {
      now += ms;
      for (const [id, t] of [...timers]) {
        if (t.at <= now) {
          timers.delete(id);
          t.fn();
        }
      }
    },
  };
}

const settle = () => new Promise((resolve) => setImmediate(resolve));
const BORIS = { tenant_id: 2, account_id: 12, display_name: 'Борис Петров', nickname: 'boris' };
const VERA = { tenant_id: 3, account_id: 13, display_name: 'Вера Ким', nickname: 'vera' };

test('user search: one character asks nothing; two are sent 300 ms after the last key, trimmed', async () => {
  const h = harness();
  h.search.edit('б');
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [], error: '' });
  h.advance(1000);
  assert.equal(h.requests.length, 0, 'one character sends nothing');

  h.search.edit(' бо');
  assert.equal(h.state().searching, true);
  h.advance(200);
  h.search.edit(' бор ');
  h.advance(299);
  assert.equal(h.requests.length, 0, 'each key starts the pause again');
  h.advance(1);
  assert.deepEqual(h.requests.map((r) => r.query), ['бор']);

  h.requests[0].resolve([BORIS]);
  await settle();
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [BORIS], error: '' });

  // Back to one character: the results go and nothing is asked.
  h.search.edit('б ');
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [], error: '' });
  h.advance(1000);
  assert.equal(h.requests.length, 1);
});

test('user search: an answer for an earlier text is dropped and leaves the flag to the newer search', async () => {
  const h = harness();
  h.search.edit('бо');
  h.advance(300);
  h.search.edit('ве');
  h.requests[0].resolve([BORIS]);
  await settle();
  assert.deepEqual(h.state().results, [], 'the answer for "бо" is not shown');
  assert.equal(h.state().searching, true, 'the search for "ве" is still pending');
  h.advance(300);
  h.requests[1].resolve([VERA]);
  await settle();
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [VERA], error: '' });

  // Two requests running: the older one ending later changes nothing.
  h.search.edit('бор');
  h.advance(300);
  h.search.edit('вер');
  h.advance(300);
  h.requests[3].resolve([VERA]);
  await settle();
  h.requests[2].resolve([BORIS]);
  await settle();
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [VERA], error: '' });

  // A text cut to one character while its request runs: that answer is not shown either.
  h.search.edit('гл');
  h.advance(300);
  h.search.edit('г');
  h.requests[4].resolve([BORIS]);
  await settle();
  assert.deepEqual(h.state(), { touched: true, searching: false, results: [], error: '' });
});

test('user search failures: the server text, the fallback, the disconnect, and nothing for a stale text', async () => {
  const cases = [
    ['сервер отклонил запрос [bad_request]: пусто', { error: 'сервер отклонил запрос [bad_request]: пусто', disconnects: 0 }],
    [new TypeError('Failed to fetch'), { error: FALLBACK.search, disconnects: 0 }],
    [undefined, { error: 'Ошибка поиска.', disconnects: 0 }],
    ['KNET_DISCONNECTED: соединение закрыто', { error: '', disconnects: 1 }],
  ];
  for (const [failure, want] of cases) {
    const h = harness();
    h.search.edit('бор');
    h.advance(300);
    h.requests[0].reject(failure);
    await settle();
    assert.deepEqual(
      { error: h.state().error, searching: h.state().searching, disconnects: h.disconnects.length },
      { ...want, searching: false },
      String(failure),
    );
    // The next edit clears the line.
    h.search.edit('бори');
    assert.equal(h.state().error, '');
  }
  const h = harness();
  h.search.edit('бор');
  h.advance(300);
  h.search.edit('вер');
  h.requests[0].reject('сервер отклонил запрос [bad_request]: старое');
  await settle();
  assert.equal(h.state().error, '', 'a failure for an earlier text is not shown');
});

test('user search: once disposed, no timer is left and a late answer reports nothing', async () => {
  const h = harness();
  h.search.edit('бор');
  h.advance(300);
  h.search.edit('бори');
  const before = h.state();
  h.search.dispose();
  assert.equal(h.timers.size, 0);
  h.requests[0].reject('KNET_DISCONNECTED: x');
  await settle();
  h.search.edit('вера');
  h.advance(1000);
  assert.equal(h.state(), before);
  assert.deepEqual([h.requests.length, h.disconnects.length], [1, 0]);
});

test('resultsView: searching first, then the hint, then nobody, then the list', () => {
  const cases = [
    [{ searching: true, touched: true, text: 'бо', results: [BORIS] }, 'searching'],
    [{ searching: false, touched: false, text: '', results: [] }, 'hint'],
    [{ searching: false, touched: true, text: ' б ', results: [BORIS] }, 'hint'],
    [{ searching: false, touched: true, text: 'бо', results: [] }, 'none'],
    [{ searching: false, touched: true, text: 'бо', results: null }, 'none'],
    [{ searching: false, touched: true, text: 'бо', results: [BORIS] }, 'list'],
  ];
  for (const [input, want] of cases) assert.equal(resultsView(input), want, JSON.stringify(input));
});

test('parseJoinId: the leading digits of the trimmed field, above 0 and exact', () => {
  const cases = [
    ['0', null],
    ['-3', null],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['12abc', 12],
    [' 7', 7],
    ['+5', 5],
    ['007', 7],
    ['1e3', 1],
    ['12 34', 12],
    ['- 4', null],
    ['9007199254740991', 9007199254740991],
    ['9007199254740993', null],
    [null, null],
  ];
  for (const [text, want] of cases) assert.equal(parseJoinId(text), want, JSON.stringify(text));
});

test('groupTitle: trimmed, and nothing for a title of blanks', () => {
  assert.equal(groupTitle('  Поход  '), 'Поход');
  assert.equal(groupTitle('   '), null);
  assert.equal(groupTitle(''), null);
});

test('infoSubtitle and aboutKind: own notes, a peer with and without a nickname, the chat kinds', () => {
  const base = { is_self: false, peer: null, type_code: 'g' };
  const cases = [
    [{ ...base, is_self: true, type_code: 'd', peer: { nickname: 'anna' } }, 'Избранное', 'self'],
    [{ ...base, type_code: 'd', peer: { nickname: 'boris', bio: null } }, '@boris', 'peer'],
    [{ ...base, type_code: 'd', peer: { nickname: '', bio: null } }, 'Личный чат', 'peer'],
    [{ ...base, type_code: 'd', peer: { nickname: null } }, 'Личный чат', 'peer'],
    [{ ...base, type_code: 'g' }, 'Групповой чат', 'members'],
    [{ ...base, type_code: 'gt' }, 'Чат с темами', 'members'],
    [{ ...base, type_code: 'c' }, 'Канал', 'members'],
    [{ ...base, type_code: 'x' }, 'Чат', 'members'],
  ];
  for (const [info, subtitle, about] of cases) {
    assert.equal(infoSubtitle(info), subtitle, JSON.stringify(info));
    assert.equal(aboutKind(info), about, JSON.stringify(info));
  }
});

test('member rows: "(без имени)" for an empty name; the role, else "Владелец" or "Участник"', () => {
  const cases = [
    [{ display_name: '', role: null, is_owner: true }, '(без имени)', 'Владелец'],
    [{ display_name: 'Вера Ким', role: null, is_owner: false }, 'Вера Ким', 'Участник'],
    [{ display_name: 'Вера Ким', role: 'subscriber', is_owner: false }, 'Вера Ким', 'subscriber'],
    [{ display_name: 'Анна', role: 'owner', is_owner: true }, 'Анна', 'owner'],
    [{ display_name: 'Анна', role: '', is_owner: true }, 'Анна', ''],
  ];
  for (const [member, name, role] of cases) {
    assert.equal(memberName(member), name, JSON.stringify(member));
    assert.equal(roleLabel(member), role, JSON.stringify(member));
  }
});

test('shared media tabs: their order, what each shows, the counts; links and round video nowhere', () => {
  assert.deepEqual(MEDIA_TABS.map((t) => [t.id, t.label]), [
    ['media', 'Медиа'],
    ['files', 'Файлы'],
    ['links', 'Ссылки'],
    ['voice', 'Голос'],
  ]);
  const att = (message_id, attachment_id, media_kind) => ({ message_id, attachment_id, media_kind });
  const list = [
    att(1, 1, 'image'),
    att(1, 2, 'document'),
    att(2, 1, 'image'),
    att(3, 1, 'voice'),
    att(3, 2, 'video_message'),
    att(4, 1, 'audio'),
    att(4, 2, 'sticker'),
  ];
  assert.deepEqual(tabCounts(list), { media: 2, files: 1, links: 0, voice: 2 });
  assert.deepEqual(tabItems(list, 'voice').map((a) => [a.message_id, a.media_kind]), [[3, 'voice'], [4, 'audio']]);
  assert.deepEqual(tabItems(list, 'links'), []);
  assert.deepEqual(tabCounts(null), { media: 0, files: 0, links: 0, voice: 0 });
  // Two pictures whose attachment ids coincide, and one message that repeats its picture.
  const keys = [att(1, 1, 'image'), att(2, 1, 'image'), att(2, 1, 'image')].map(attachmentKey);
  assert.equal(new Set(keys).size, 3, keys.join(' '));
});

test('tile reference and download name', () => {
  assert.equal(tileRef({ mini_ref: 'm', full_ref: 'f' }), 'm');
  assert.equal(tileRef({ mini_ref: null, full_ref: 'f' }), 'f');
  assert.equal(tileRef({ mini_ref: '', full_ref: 'f' }), 'f');
  assert.equal(downloadName({ filename: 'план.pdf' }), 'план.pdf');
  assert.equal(downloadName({ filename: null }), 'файл');
  assert.equal(downloadName({ filename: '' }), 'файл');
  assert.equal(downloadName({ filename: '   ' }), 'файл');
  assert.equal(downloadName({ filename: 'план\u202efdp.exe' }), 'планfdp.exe');
  assert.equal(downloadName({ filename: '\u2066\u2069' }), 'файл');
});

test('profile: the card from the loaded profile else the login; changed ignores blanks around', () => {
  const login = { display_name: 'Анна Смирнова', tenant_id: 1101 };
  assert.deepEqual(profileCard(null, login), { name: 'Анна Смирнова', colorId: 1101, nickname: '' });
  assert.deepEqual(profileCard({ display_name: 'Анна С.', tenant_id: 7, nickname: 'anna' }, login), {
    name: 'Анна С.',
    colorId: 7,
    nickname: 'anna',
  });
  assert.deepEqual(profileCard({ display_name: '', tenant_id: 0, nickname: null }, login), {
    name: 'Анна Смирнова',
    colorId: 0,
    nickname: '',
  });
  const cases = [
    ['Люблю горы', 'Люблю горы', false],
    ['Люблю горы   ', 'Люблю горы', false],
    ['\n  Люблю горы', 'Люблю горы', false],
    ['   ', '', false],
    ['Люблю  горы', 'Люблю горы', true],
    ['', 'Люблю горы', true],
    ['Люблю горы', null, true],
  ];
  for (const [text, saved, want] of cases) assert.equal(bioChanged(text, saved), want, JSON.stringify([text, saved]));
});

test('profile errors: a text as it came, the marker included; otherwise the fallback', () => {
  const cases = [
    ['KNET_DISCONNECTED: соединение закрыто', 'KNET_DISCONNECTED: соединение закрыто'],
    ['сервер отклонил запрос [too_long]: длинно', 'сервер отклонил запрос [too_long]: длинно'],
    ['', 'Не удалось обратиться к серверу.'],
    [new TypeError('Failed to fetch'), 'Не удалось обратиться к серверу.'],
    [null, 'Не удалось обратиться к серверу.'],
  ];
  for (const [error, want] of cases) assert.equal(profileError(error), want, String(error));
});
