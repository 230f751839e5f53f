import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installFakeFetch } from './fake-fetch.js';

const shellFetch = installFakeFetch();
const { MirroredMap, keepPageState, loadPageState, pageStateWritten } = await import('../../src/lib/pageState.js');
const { UNSURE, UNCHECKED, PENDING, CONFIRMED, nextSendId } = await import('../../src/main/sendRecord.js');
const { keepSends, keptSends, pendingUploads, readDraft, restoreKept } = await import('../../src/main/kept.js');

beforeEach(() => shellFetch.reset());

const writes = () => shellFetch.calls.filter((c) => c.path === 'keep_page_state').map((c) => JSON.parse(c.body));

test('the store is written one write at a time, a later value of a key waiting replacing the earlier one', async () => {
  let answered = 0;
  shellFetch.answer('keep_page_state', () => {
    answered += 1;
    return { value: null };
  });
  keepPageState('draft:1:7', '"п"');
  keepPageState('draft:1:7', '"пр"');
  keepPageState('open:1', '7');
  keepPageState('draft:1:7', '"при"');
  await pageStateWritten();
  assert.deepEqual(writes(), [
    { key: 'draft:1:7', value: '"п"' },
    { key: 'draft:1:7', value: '"при"' },
    { key: 'open:1', value: '7' },
  ]);
  assert.equal(answered, 3);
  await pageStateWritten();
  assert.equal(writes().length, 3, 'nothing more is written once every write is answered');
});

test('a write the shell refuses is said once and the later writes still go', async () => {
  const warnings = [];
  const warn = console.warn;
  console.warn = (...args) => warnings.push(args.join(' '));
  try {
    shellFetch.answer('keep_page_state', (call) =>
      JSON.parse(call.body).key === 'big' ? { error: 'хранилище страницы переполнено: 40 байт из 32' } : { value: null });
    keepPageState('big', 'x'.repeat(40));
    keepPageState('big', 'x'.repeat(41));
    await pageStateWritten();
    keepPageState('big', 'x'.repeat(42));
    keepPageState('small', '1');
    await pageStateWritten();
  } finally {
    console.warn = warn;
  }
  assert.deepEqual(writes().map((w) => w.key), ['big', 'big', 'big', 'small']);
  assert.equal(warnings.length, 1, warnings.join('\n'));
  assert.match(warnings[0], /^\[страница\] хранилище программы не приняло запись: big/);
});

test('loadPageState answers the store, or nothing at all when it cannot be read', async () => {
  const cases = [
    [{ value: { 'draft:1:7': '"при"' } }, { 'draft:1:7': '"при"' }],
    [{ value: null }, {}],
    [{ value: ['a'] }, {}],
    [{ value: 'text' }, {}],
    [{ error: 'неизвестная команда: page_state', status: 404 }, {}],
    [{ network: true }, {}],
  ];
  for (const [answer, want] of cases) {
    shellFetch.answer('page_state', answer);
    assert.deepEqual(await loadPageState(), want, JSON.stringify(answer));
  }
});

test('a mirrored map writes its changes under its prefix and takes back only its own entries', async () => {
  const map = new MirroredMap('upload:');
  map.set('1:7', { uploadId: 'k', previewName: 'a.png' });
  map.set('1:8', { uploadId: 'm' });
  map.delete('1:8');
  map.delete('1:9');
  await pageStateWritten();
  assert.deepEqual(writes(), [
    { key: 'upload:1:7', value: '{"uploadId":"k","previewName":"a.png"}' },
    { key: 'upload:1:8', value: null },
  ], 'an entry gone before its write went is written as gone only');
  map.clear();
  await pageStateWritten();
  assert.deepEqual(writes().at(-1), { key: 'upload:1:7', value: null });

  shellFetch.reset();
  const next = new MirroredMap('upload:');
  next.restore({ 'upload:2:5': '{"uploadId":"z"}', 'upload:2:6': 'не json', 'draft:2:5': '"текст"', 'open:2': '5' });
  assert.deepEqual([...next.entries()], [['2:5', { uploadId: 'z' }]]);
  await pageStateWritten();
  assert.deepEqual(writes(), [], 'what is taken back is not written again');
});

test('the sends without a known outcome are kept in the store, running ones as unsure, and come back with unique ids', async () => {
  const content = { kind: 'text', text: 'привет', kept: 'привет' };
  const rec = (id, chatId, state) => ({ id, chatId, content, afterSeq: 3, state });
  keepSends(601, { 7: rec(40, 7, PENDING), 8: rec(41, 8, CONFIRMED) });
  await pageStateWritten();
  const written = writes().at(-1);
  assert.equal(written.key, 'unsent:601');
  assert.deepEqual(JSON.parse(written.value), { 7: rec(40, 7, UNSURE) });
  keepSends(601, { 8: rec(41, 8, CONFIRMED) });
  await pageStateWritten();
  assert.deepEqual(writes().at(-1), { key: 'unsent:601', value: null }, 'nothing left unsent: the key goes');

  shellFetch.reset();
  const media = { kind: 'media', refs: ['f1', 'f2'], kept: 'подпись' };
  restoreKept({
    'unsent:602': written.value,
    'unsent:603': 'не json',
    'unsent:x': written.value,
    'unsent:604': JSON.stringify({ 9: { ...rec(45, 9, UNSURE), content: 'не запись' }, 10: rec(44, 10, CONFIRMED) }),
    'unsent:605': JSON.stringify({ 11: { ...rec(46, 12, UNSURE) }, 12: { ...rec(47, 12, UNCHECKED), content: media } }),
    'draft:602:7': '"при"',
    'upload:602:7': '{"uploadId":"u","previewName":"отчёт.pdf"}',
  });
  assert.deepEqual(keptSends(602), { 7: rec(40, 7, UNSURE) });
  assert.deepEqual(keptSends(603), {});
  assert.deepEqual(keptSends(604), {}, 'a record without content or with a known outcome is left out');
  assert.deepEqual(keptSends(605), { 12: { ...rec(47, 12, UNCHECKED), content: media } },
    'a record kept under another chat than its own is left out');
  assert.equal(readDraft(602, 7), 'при', 'the draft comes back');
  assert.deepEqual(pendingUploads.get('602:7'), { uploadId: 'u', previewName: 'отчёт.pdf' }, 'the upload comes back');
  assert.ok(nextSendId() > 47, 'a new send never takes a restored send\'s id');
  await pageStateWritten();
  assert.deepEqual(writes(), [], 'what is taken back is not written again');
});
