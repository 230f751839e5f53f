import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeFetch } from './fake-fetch.js';

const shellFetch = installFakeFetch();
const shell = await import('../../src/lib/shell.js');

beforeEach(() => shellFetch.reset());

test('the event entry point exists once the adapter is loaded', () => {
  assert.equal(typeof globalThis.__korvenna?.emit, 'function');
});

test('the global page API is the module\'s own functions, frozen', () => {
  const api = globalThis.__korvennaShell;
  assert.ok(Object.isFrozen(api));
  assert.equal(api.invoke, shell.invoke);
  assert.equal(api.listen, shell.listen);
  assert.equal(api.getCurrentWindow, shell.getCurrentWindow);
  assert.equal(api.mediaBase, shell.mediaBase);
});

test('listen: handlers get {event, payload}; after unlisten never again; one bad handler harms none', async () => {
  const seen = [];
  const quiet = console.error;
  console.error = () => {};
  try {
    const offA = await shell.listen('push', (e) => seen.push(['a', e]));
    const offBad = await shell.listen('push', () => {
      throw new Error('boom');
    });
    const offB = await shell.listen('push', (e) => seen.push(['b', e.payload]));
    globalThis.__korvenna.emit('push', { n: 1 });
    offA();
    globalThis.__korvenna.emit('push', { n: 2 });
    globalThis.__korvenna.emit('other', { n: 3 });
    offB();
    offB();
    offBad();
    globalThis.__korvenna.emit('push', { n: 4 });
    assert.deepEqual(seen, [
      ['a', { event: 'push', payload: { n: 1 } }],
      ['b', { n: 1 }],
      ['b', { n: 2 }],
    ]);
  } finally {
    console.error = quiet;
  }
});

test('a handler that unlistens another during an emit stops that one at once', async () => {
  const seen = [];
  let offSecond;
  const offFirst = await shell.listen('x', () => {
    seen.push('first');
    offSecond();
  });
  offSecond = await shell.listen('x', () => seen.push('second'));
  globalThis.__korvenna.emit('x', null);
  assert.deepEqual(seen, ['first']);
  offFirst();
});

test('invoke: JSON answers, null answers, bytes answers and plain-text failures', async () => {
  const cases = [
    [{ value: { a: [1, 2] } }, { resolves: { a: [1, 2] } }],
    [{ value: null }, { resolves: null }],
    [{ value: false }, { resolves: false }],
    [{ bytes: [5, 6] }, { resolves: new Uint8Array([5, 6]) }],
    [{ error: 'нет/битый заголовок x-container', status: 400 }, { rejects: 'нет/битый заголовок x-container' }],
    [{ error: 'KNET_DISCONNECTED: закрыто', status: 500 }, { rejects: 'KNET_DISCONNECTED: закрыто' }],
    [{ error: 'ошибка', status: 404 }, { rejects: 'ошибка' }],
  ];
  for (const [answer, want] of cases) {
    shellFetch.answer('cmd', answer);
    if ('resolves' in want) assert.deepEqual(await shell.invoke('cmd', { k: 1 }), want.resolves);
    else await assert.rejects(shell.invoke('cmd'), (err) => err === want.rejects);
  }
  assert.deepEqual(shellFetch.calls.map((c) => c.body), [...cases.slice(0, 4).map(() => '{"k":1}'), '{}', '{}', '{}']);
});

test('invoke, raw form: the body is always a Uint8Array; the file name goes percent-encoded, other header values outside printable ASCII become ""', async () => {
  const cases = [
    [new Uint8Array([1, 2]), [1, 2]],
    [new Uint8Array([9, 8, 7, 6]).subarray(1, 3), [8, 7]],
    [new Uint16Array([0x0201]), [1, 2]],
    [new Uint8Array([3]).buffer, [3]],
  ];
  for (const [body, bytes] of cases) {
    shellFetch.reset();
    await shell.invoke('upload_media_chunked', body, {
      headers: { 'x-container': '1', 'x-media-kind': 'document', 'x-filename': 'a b.txt' },
    });
    assert.ok(shellFetch.calls[0].body instanceof Uint8Array);
    assert.deepEqual([...shellFetch.calls[0].body], bytes);
  }
  // The same header texts as the command's decoding table (commands/tests/file_name_header_test.cpp).
  const names = [
    ['report-2026.pdf', 'report-2026.pdf'],
    ['Отчёт за квартал.pdf', '%D0%9E%D1%82%D1%87%D1%91%D1%82%20%D0%B7%D0%B0%20%D0%BA%D0%B2%D0%B0%D1%80%D1%82%D0%B0%D0%BB.pdf'],
    ['😀.png', '%F0%9F%98%80.png'],
    ['👨‍💻.txt', '%F0%9F%91%A8%E2%80%8D%F0%9F%92%BB.txt'],
    ['100%.txt', '100%25.txt'],
    ['a/b.txt', 'a%2Fb.txt'],
    ['my file.txt', 'my%20file.txt'],
    ['a+b.txt', 'a%2Bb.txt'],
    ['tab\there', 'tab%09here'],
    ["~!*'()-_.", "~!*'()-_."],
    ['#&=?;,', '%23%26%3D%3F%3B%2C'],
    ['half \ud83d pair', 'half%20%EF%BF%BD%20pair'],
    ['', ''],
    [undefined, ''],
    [null, ''],
  ];
  for (const [name, sent] of names) {
    shellFetch.reset();
    await shell.invoke('upload_media_chunked', new Uint8Array([1]), { headers: { 'x-filename': name } });
    assert.equal(shellFetch.calls[0].headers['x-filename'], sent, String(name));
    assert.equal(shellFetch.calls[0].headers['Content-Type'], 'application/octet-stream');
  }
  // The other headers are not encoded: a value that is not printable ASCII is left out.
  const others = [['-5', '-5'], ['video_message', 'video_message'], ['фото', ''], ['a\nb', '']];
  for (const [value, sent] of others) {
    shellFetch.reset();
    await shell.invoke('upload_media_chunked', new Uint8Array([1]), { headers: { 'x-container': value, 'x-media-kind': value } });
    assert.deepEqual([shellFetch.calls[0].headers['x-container'], shellFetch.calls[0].headers['x-media-kind']], [sent, sent]);
  }
});

test('window operations go to the window route; is-maximised is a boolean', async () => {
  const win = shell.getCurrentWindow();
  shellFetch.answer('window/is_maximized', { value: true });
  assert.equal(await win.isMaximized(), true);
  shellFetch.answer('window/is_maximized', { value: 'yes' });
  assert.equal(await win.isMaximized(), false);
  await win.minimize();
  await win.toggleMaximize();
  await win.close();
  await win.startDragging();
  assert.deepEqual(
    shellFetch.calls.map((c) => [c.path, c.body]),
    [
      ['window/is_maximized', '{}'],
      ['window/is_maximized', '{}'],
      ['window/minimize', '{}'],
      ['window/toggle_maximize', '{}'],
      ['window/close', '{}'],
      ['window/start_drag', '{"button":1}'],
    ],
  );
  shellFetch.answer('window/close', { error: 'нет окна' });
  await assert.rejects(win.close(), (err) => err === 'нет окна');
});

test('onResized: called on each window-resized event until unsubscribed', async () => {
  const sizes = [];
  const off = await shell.getCurrentWindow().onResized((e) => sizes.push(e.payload));
  globalThis.__korvenna.emit('window-resized', { width: 900, height: 700 });
  off();
  globalThis.__korvenna.emit('window-resized', { width: 1, height: 1 });
  assert.deepEqual(sizes, [{ width: 900, height: 700 }]);
});

test('mediaBase is the media scheme on the local host', () => {
  assert.equal(shell.mediaBase(), 'media://localhost/');
});
