import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { resolveObjectURL } from 'node:buffer';
import { installFakeFetch } from './fake-fetch.js';

const shellFetch = installFakeFetch();
const api = await import('../../src/lib/api.js');

beforeEach(() => shellFetch.reset());

test('every wrapper sends its command with the argument keys in order', async () => {
  const cases = [
    [() => api.connectAndLogin('Nickname', 'anna', 'pw', 'tesmira'), 'connect_and_login',
      '{"login_kind":"Nickname","login":"anna","password":"pw","contour":"tesmira"}'],
    [() => api.listChats(), 'list_chats', '{}'],
    [() => api.openChat(-42, 50), 'open_chat', '{"container_tenant_id":-42,"limit":50}'],
    [() => api.sendMessage(7, 'привет'), 'send_message', '{"container_tenant_id":7,"text":"привет","reply_to":null}'],
    [() => api.sendMessage(7, 'ok', 99), 'send_message', '{"container_tenant_id":7,"text":"ok","reply_to":99}'],
    [() => api.markRead(7, 12), 'mark_read', '{"container_tenant_id":7,"up_to_seq":12}'],
    [() => api.sendMediaMessage(7, 555, ''), 'send_media_message',
      '{"container_tenant_id":7,"upload_id":555,"caption":"","reply_to":null,"blurhash":null}'],
    [() => api.sendMediaMessage(7, 555, 'c', 3, 'LKO2'), 'send_media_message',
      '{"container_tenant_id":7,"upload_id":555,"caption":"c","reply_to":3,"blurhash":"LKO2"}'],
    [() => api.sendAlbumMessage(7, [{ uploadId: 1, blurhash: 'a' }, { uploadId: 2 }], 'cap'), 'send_album_message',
      '{"container_tenant_id":7,"items":[{"upload_id":1,"blurhash":"a"},{"upload_id":2,"blurhash":null}],"caption":"cap","reply_to":null}'],
    [() => api.downloadMedia(7, 'a/b'), 'download_media', '{"container_tenant_id":7,"storage_ref":"a/b"}'],
    [() => api.findUsers('ann'), 'find_users', '{"query":"ann"}'],
    [() => api.startChat(31), 'start_chat', '{"with_tenant_id":31}'],
    [() => api.createGroup('Клуб', 'gt'), 'create_group', '{"title":"Клуб","kind":"gt"}'],
    [() => api.joinGroup(8), 'join_group', '{"container_tenant_id":8}'],
    [() => api.leaveGroup(8), 'leave_group', '{"container_tenant_id":8}'],
    [() => api.deleteMessage(8, 77), 'delete_message', '{"container_tenant_id":8,"message_id":77}'],
    [() => api.react(8, 77, '👍', false), 'react', '{"container_tenant_id":8,"message_id":77,"emoji":"👍","on":false}'],
    [() => api.sendTyping(8, true), 'typing', '{"container_tenant_id":8,"typing":true}'],
    [() => api.getProfile(), 'get_profile', '{}'],
    [() => api.updateProfile(' bio '), 'update_profile', '{"bio":" bio "}'],
    [() => api.chatInfo(8), 'chat_info', '{"container_tenant_id":8}'],
    [() => api.logout(), 'logout', '{}'],
    [() => api.loadSavedLogin(), 'load_login', '{}'],
    [() => api.saveLogin({ login_kind: 'Email', login: 'a@b', password: 'p', contour: 'tesmira' }), 'save_login',
      JSON.stringify({ data: '{"login_kind":"Email","login":"a@b","password":"p","contour":"tesmira"}' })],
    [() => api.clearLogin(), 'clear_login', '{}'],
    [() => api.checkForUpdate(), 'check_for_update', '{}'],
    [() => api.downloadAndInstallUpdate(), 'download_and_install_update', '{}'],
  ];
  for (const [call, command, body] of cases) {
    shellFetch.reset();
    await call();
    assert.equal(shellFetch.calls.length, 1, command);
    const sent = shellFetch.calls[0];
    assert.equal(sent.path, command);
    assert.equal(sent.method, 'POST');
    assert.equal(sent.headers['Content-Type'], 'application/json');
    assert.equal(sent.body, body, command);
  }
});

test('answers reach the caller unchanged, failures as the shell text', async () => {
  const profile = { account_id: 1, tenant_id: 2, display_name: 'Анна', contour: 'tesmira' };
  shellFetch.answer('connect_and_login', { value: profile });
  assert.deepEqual(await api.connectAndLogin('Nickname', 'a', 'b', 'tesmira'), profile);

  const failures = [
    ['KNET_DISCONNECTED: отказ транспорта: io', 500],
    ['нет соединения с сервером: сначала выполните вход', 500],
    ['неверный аргумент', 400],
    ['', 500],
  ];
  for (const [text, status] of failures) {
    shellFetch.answer('list_chats', { error: text, status });
    await assert.rejects(api.listChats(), (err) => err === text);
  }
});

test('a shell that cannot be reached rejects with an error object, not a text', async () => {
  shellFetch.answer('list_chats', { network: true });
  await assert.rejects(api.listChats(), (err) => typeof err !== 'string');
});

test('the swallowing wrappers resolve whatever the shell answers', async () => {
  for (const answer of [{ error: 'KNET_DISCONNECTED: закрыто' }, { network: true }, { value: 'неожиданное' }]) {
    for (const [path, call] of [
      ['typing', () => api.sendTyping(1, false)],
      ['save_login', () => api.saveLogin({ login_kind: 'Phone', login: '1', password: '2', contour: 't' })],
    ]) {
      shellFetch.answer(path, answer);
      assert.equal(await call(), undefined, `${path} with ${JSON.stringify(answer)}`);
    }
  }
});

test('clearLogin never fails: null once forgotten, else why the login may be left', async () => {
  const cases = [
    [{ value: null }, null],
    [{ value: 'неожиданное' }, null],
    [{ error: 'не удалить сохранёнку: Permission denied (os error 13); вход в ней остался' },
      'не удалить сохранёнку: Permission denied (os error 13); вход в ней остался'],
    [{ error: 'KNET_DISCONNECTED: закрыто' }, 'KNET_DISCONNECTED: закрыто'],
    [{ network: true }, api.CLEAR_LOGIN_UNANSWERED],
  ];
  for (const [answer, result] of cases) {
    shellFetch.answer('clear_login', answer);
    assert.equal(await api.clearLogin(), result, JSON.stringify(answer));
  }
});

test('loadSavedLogin accepts exactly four texts and reads every failure as nothing stored', async () => {
  const full = { login_kind: 'Phone', login: ' +7900 ', password: 'p', contour: 'other' };
  const cases = [
    [{ value: null }, null],
    [{ value: '' }, null],
    [{ value: '{}' }, null],
    [{ value: 'не json' }, null],
    [{ value: '[]' }, null],
    [{ value: 'null' }, null],
    [{ value: '"text"' }, null],
    [{ value: 42 }, null],
    [{ value: JSON.stringify({ ...full, password: 5 }) }, null],
    [{ value: JSON.stringify({ login_kind: 'Phone', login: '1', password: '2' }) }, null],
    [{ value: JSON.stringify(full) }, full],
    [{ value: JSON.stringify({ login_kind: '', login: '', password: '', contour: '' }) },
      { login_kind: '', login: '', password: '', contour: '' }],
    [{ value: JSON.stringify({ ...full, extra: true }) }, { ...full, extra: true }],
    [{ error: 'не удалось прочитать файл' }, null],
    [{ network: true }, null],
    [{ raw: '{broken' }, null],
  ];
  for (const [answer, want] of cases) {
    shellFetch.answer('load_login', answer);
    assert.deepEqual(await api.loadSavedLogin(), want, JSON.stringify(answer));
  }
});

test('uploadMediaChunked sends the bytes raw with its three headers', async () => {
  const cases = [
    [[-5, 'document', 'отчёт.pdf', new Uint8Array([1, 2, 3])], { container: '-5', kind: 'document', name: '%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf' }, [1, 2, 3]],
    [[9, 'image', 'photo.jpg', new Uint8Array([0, 255])], { container: '9', kind: 'image', name: 'photo.jpg' }, [0, 255]],
    [[9, 'voice', undefined, new Uint8Array([7]).buffer], { container: '9', kind: 'voice', name: '' }, [7]],
    [[9, 'audio', null, [4, 5]], { container: '9', kind: 'audio', name: '' }, [4, 5]],
  ];
  shellFetch.answer('upload_media_chunked', { value: 123456 });
  for (const [args, headers, bytes] of cases) {
    shellFetch.reset();
    shellFetch.answer('upload_media_chunked', { value: 123456 });
    assert.equal(await api.uploadMediaChunked(...args), 123456);
    const sent = shellFetch.calls[0];
    assert.equal(sent.path, 'upload_media_chunked');
    assert.ok(sent.body instanceof Uint8Array, 'the body is a Uint8Array');
    assert.deepEqual([...sent.body], bytes);
    assert.deepEqual(sent.headers, {
      'Content-Type': 'application/octet-stream',
      'x-container': headers.container,
      'x-media-kind': headers.kind,
      'x-filename': headers.name,
    });
  }
});

test('downloadMedia: the shell\'s raw bytes answer reaches the page as a Uint8Array, an empty one included', async () => {
  const cases = [[1, 2, 250], [], Array.from({ length: 70000 }, (_, i) => (i * 7) & 255)];
  for (const bytes of cases) {
    shellFetch.answer('download_media', { bytes });
    const got = await api.downloadMedia(1, 'r');
    assert.ok(got instanceof Uint8Array, `a Uint8Array for ${bytes.length} bytes`);
    assert.deepEqual([...got], bytes);
  }
  shellFetch.answer('download_media', { error: 'сервер отклонил запрос [not_found]: медиа не найдено', status: 500 });
  await assert.rejects(api.downloadMedia(1, 'r'), (err) => err === 'сервер отклонил запрос [not_found]: медиа не найдено');
});

test('bytesToObjectUrl makes the object from the downloaded bytes with the type asked for', async () => {
  const bytes = new Uint8Array([0, 1, 2, 250, 255]);
  const url = api.bytesToObjectUrl(bytes, 'application/octet-stream');
  try {
    const blob = resolveObjectURL(url);
    assert.equal(blob.type, 'application/octet-stream');
    assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], [...bytes]);
  } finally {
    URL.revokeObjectURL(url);
  }
});

test('flattenPush: the first known kind, its record copied flat; anything else dropped', () => {
  const appended = {
    container_tenant_id: 5, message_id: 9, seq: 3, author_id: 2, author_name: 'Анна', text: 'hi',
    timestamp_ms: 1700000000000, reply_to: null, reply_preview: null, attachments: [],
  };
  const cases = [
    [{ MessageAppended: appended }, { kind: 'MessageAppended', ...appended }],
    [{ ReadStateChanged: { container_tenant_id: 5, by_account_id: 4, up_to_seq: 10 } },
      { kind: 'ReadStateChanged', container_tenant_id: 5, by_account_id: 4, up_to_seq: 10 }],
    [{ MessageRemoved: { container_tenant_id: 5, message_id: 9 } },
      { kind: 'MessageRemoved', container_tenant_id: 5, message_id: 9 }],
    [{ Typing: { container_tenant_id: 5, by_account_id: 4, by_name: 'Б', typing: true } },
      { kind: 'Typing', container_tenant_id: 5, by_account_id: 4, by_name: 'Б', typing: true }],
    [{ ReactionChanged: { container_tenant_id: 5, message_id: 9, reactions: [{ emoji: '🔥', count: 2, mine: true }] } },
      { kind: 'ReactionChanged', container_tenant_id: 5, message_id: 9, reactions: [{ emoji: '🔥', count: 2, mine: true }] }],
    // Two kinds: the earlier one in the fixed order wins, whatever the payload's own order.
    [{ Typing: { by_name: 'x' }, MessageRemoved: { message_id: 1 } }, { kind: 'MessageRemoved', message_id: 1 }],
    // A record cannot overwrite the kind.
    [{ MessageRemoved: { kind: 'Typing', message_id: 1 } }, { kind: 'MessageRemoved', message_id: 1 }],
    [{ Unknown: { a: 1 } }, null],
    [{}, null],
    [null, null],
    ['MessageAppended', null],
    [['MessageAppended'], null],
    [{ MessageAppended: null }, null],
    [{ MessageAppended: 'text' }, null],
  ];
  for (const [payload, want] of cases) assert.deepEqual(api.flattenPush(payload), want, JSON.stringify(payload));
  const flat = api.flattenPush({ MessageAppended: appended });
  assert.deepEqual(Object.keys(flat), ['kind', ...Object.keys(appended)]);
});

test('subscribePushes: every push to the handler, unknown kinds dropped, nothing after the end', async () => {
  const got = [];
  const stop = await api.subscribePushes((push) => got.push(push));
  const emit = globalThis.__korvenna.emit;
  emit('push', { MessageRemoved: { container_tenant_id: 1, message_id: 2 } });
  emit('push', { Mystery: {} });
  emit('update-available', { MessageRemoved: { container_tenant_id: 1, message_id: 3 } });
  emit('push', { Typing: { container_tenant_id: 1, by_account_id: 2, by_name: 'x', typing: false } });
  stop();
  emit('push', { MessageRemoved: { container_tenant_id: 1, message_id: 4 } });
  assert.deepEqual(got.map((p) => [p.kind, p.message_id]), [
    ['MessageRemoved', 2],
    ['Typing', undefined],
  ]);
});

test('mediaUrl: the reference percent-encoded as a URI component, the id as plain decimal', () => {
  const cases = [
    [12, 'abc', 'media://localhost/m?c=12&r=abc'],
    [-12, 'a/b/c', 'media://localhost/m?c=-12&r=a%2Fb%2Fc'],
    [0, "AZaz09-_.!~*'()", "media://localhost/m?c=0&r=AZaz09-_.!~*'()"],
    [5, 'фото 1.jpg', 'media://localhost/m?c=5&r=%D1%84%D0%BE%D1%82%D0%BE%201.jpg'],
    [5, 'a?b&c=d#e+f%', 'media://localhost/m?c=5&r=a%3Fb%26c%3Dd%23e%2Bf%25'],
    [5, '😀', 'media://localhost/m?c=5&r=%F0%9F%98%80'],
    // A lone surrogate from the server cannot be encoded; it becomes U+FFFD instead of throwing.
    [5, 'x\uD800y', 'media://localhost/m?c=5&r=x%EF%BF%BDy'],
  ];
  for (const [id, ref, want] of cases) assert.equal(api.mediaUrl(id, ref), want);
});

test('bytesToObjectUrl: the URL leads to the same bytes with the given type', async () => {
  for (const bytes of [[0, 1, 254, 255], new Uint8Array([9, 8, 7])]) {
    const url = api.bytesToObjectUrl(bytes, 'audio/mp4');
    const blob = resolveObjectURL(url);
    assert.equal(blob.type, 'audio/mp4');
    assert.deepEqual([...new Uint8Array(await blob.arrayBuffer())], [...bytes]);
    URL.revokeObjectURL(url);
  }
});

test('chat types: labels and the direct-peer test', () => {
  const labels = [['d', 'Личный чат'], ['g', 'Групповой чат'], ['gt', 'Чат с темами'], ['c', 'Канал'],
    ['x', 'Чат'], ['', 'Чат'], [null, 'Чат'], ['toString', 'Чат'], ['D', 'Чат']];
  for (const [code, want] of labels) assert.equal(api.chatTypeLabel(code), want, String(code));
  const direct = [['d', false, true], ['d', true, false], ['g', false, false], ['c', false, false]];
  for (const [code, isSelf, want] of direct) assert.equal(api.isDirectPeerChat(code, isSelf), want);
});

test('disconnect marker: recognised only at the start of a text, stripped and trimmed', () => {
  const tests = [
    ['KNET_DISCONNECTED: отказ транспорта', true],
    ['KNET_DISCONNECTED:без пробела', true],
    ['KNET_DISCONNECTED:', true],
    ['ошибка KNET_DISCONNECTED: внутри', false],
    [' KNET_DISCONNECTED: с пробелом впереди', false],
    ['knet_disconnected: строчными', false],
    [new Error('KNET_DISCONNECTED: x'), false],
    [null, false],
    [undefined, false],
    [42, false],
  ];
  for (const [value, want] of tests) assert.equal(api.isDisconnectError(value), want, String(value));
  const strips = [
    ['KNET_DISCONNECTED: соединение закрыто ', 'соединение закрыто'],
    ['KNET_DISCONNECTED:слитно', 'слитно'],
    ['KNET_DISCONNECTED:', ''],
    ['  не помечено  ', '  не помечено  '],
    ['сервер отклонил запрос [x]: y', 'сервер отклонил запрос [x]: y'],
  ];
  for (const [text, want] of strips) assert.equal(api.stripDisconnectMarker(text), want, text);
  // The session's time-out, whose command may still have been carried out, is known by its exact text.
  const timeouts = [
    ['истёк таймаут ожидания ответа сервера', true],
    ['истёк таймаут ожидания ответа сервера\n', true],
    ['KNET_DISCONNECTED: истёк таймаут ожидания ответа сервера', false],
    ['сервер отклонил запрос [x]: истёк таймаут ожидания ответа сервера', false],
    [new Error('истёк таймаут ожидания ответа сервера'), false],
    [null, false],
  ];
  for (const [value, want] of timeouts) assert.equal(api.isTimeoutError(value), want, String(value));
  // A request the lost connection cut after it was posted is told apart from one never posted.
  const lost = [
    ['KNET_DISCONNECTED: соединение закрыто (ответ не придёт)', true],
    ['KNET_DISCONNECTED:соединение закрыто (ответ не придёт)\n', true],
    ['KNET_DISCONNECTED: соединение закрыто (запрос не отправлен)', false],
    ['KNET_DISCONNECTED: отказ транспорта: соединение закрыто удалённой стороной', false],
    ['соединение закрыто (ответ не придёт)', false],
    [null, false],
  ];
  for (const [value, want] of lost) assert.equal(api.isAnswerLostError(value), want, String(value));
});

function fakeStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
  };
}

test('readLayout: both ratios as numbers, infoOpen only as a boolean, everything else null', () => {
  const cases = [
    [undefined, null],
    ['', null],
    ['not json', null],
    ['null', null],
    ['[1,2]', null],
    ['{"leftRatio":"0.3","rightRatio":0.2}', null],
    ['{"leftRatio":0.3}', null],
    ['{"leftRatio":0.3,"rightRatio":0.2}', { leftRatio: 0.3, rightRatio: 0.2, infoOpen: false }],
    ['{"leftRatio":0.3,"rightRatio":0.2,"infoOpen":"yes"}', { leftRatio: 0.3, rightRatio: 0.2, infoOpen: false }],
    ['{"leftRatio":0.3,"rightRatio":0.2,"infoOpen":true}', { leftRatio: 0.3, rightRatio: 0.2, infoOpen: true }],
    ['{"rightRatio":-4,"leftRatio":9,"extra":1}', { leftRatio: 9, rightRatio: -4, infoOpen: false }],
  ];
  for (const [stored, want] of cases) {
    globalThis.localStorage = fakeStorage(stored === undefined ? {} : { 'korvenna.layout.v1': stored });
    assert.deepEqual(api.readLayout(), want, String(stored));
  }
  globalThis.localStorage = { getItem() { throw new Error('SecurityError'); } };
  assert.equal(api.readLayout(), null);
  delete globalThis.localStorage;
  assert.equal(api.readLayout(), null);
});

test('writeLayout: compact JSON with the three keys in order; storage failures swallowed', () => {
  const store = fakeStorage({ 'korvenna.layout.v1': 'old' });
  globalThis.localStorage = store;
  api.writeLayout({ infoOpen: true, rightRatio: 0.22, leftRatio: 0.24, junk: 1 });
  assert.equal(store.data.get('korvenna.layout.v1'), '{"leftRatio":0.24,"rightRatio":0.22,"infoOpen":true}');
  api.writeLayout({ leftRatio: 0.5, rightRatio: 0.1, infoOpen: false });
  assert.deepEqual(api.readLayout(), { leftRatio: 0.5, rightRatio: 0.1, infoOpen: false });
  globalThis.localStorage = { setItem() { throw new Error('QuotaExceededError'); } };
  assert.doesNotThrow(() => api.writeLayout({ leftRatio: 0.5, rightRatio: 0.1, infoOpen: false }));
  delete globalThis.localStorage;
  assert.doesNotThrow(() => api.writeLayout({ leftRatio: 0.5, rightRatio: 0.1, infoOpen: false }));
});
