// The parts a huge text is shown in after "Показать полностью", and the pace they come at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { BATCH_MAX, BATCH_MIN, PART_CHARS, nextBatch, partEnds, revealParts } from '../../src/main/textReveal.js';

const partsOf = (text, size) => {
  const ends = partEnds(text, size);
  return ends.map((end, i) => text.slice(i === 0 ? 0 : ends[i - 1], end));
};

test('the parts keep every character in order; each ends after a line break, else a blank, in its second half', () => {
  const cases = [
    // [text, size, the parts]
    ['', 10, ['']],
    ['короткий', 10, ['короткий']],
    ['ровно10сим', 10, ['ровно10сим']],
    ['раз два три четыре', 10, ['раз два ', 'три четыре']],
    ['раз два три четыре пять', 10, ['раз два ', 'три четыре', ' пять']],
    ['строка1\nещё слово дальше', 12, ['строка1\n', 'ещё слово ', 'дальше']],
    // A line break in the first half does not make a short part; the blank near the end is taken.
    ['аб\nвгд ежз ий', 10, ['аб\nвгд ', 'ежз ий']],
    ['безпробеловвообще', 6, ['безпро', 'беловв', 'ообще']],
    // Never between the halves of a surrogate pair.
    ['ааааа😀ббббб', 6, ['ааааа', '😀бббб', 'б']],
  ];
  for (const [text, size, want] of cases) {
    const got = partsOf(text, size);
    assert.deepEqual(got, want, JSON.stringify(text));
    assert.equal(got.join(''), text);
    assert.ok(got.every((p) => p.length <= size), JSON.stringify(got));
  }
});

test('a text of 3,000,000 characters of phrases: parts of at most 4,000, none under half of that but the last', () => {
  const phrases = ['Кто идёт в субботу?', 'Скинул файлы в общую папку.', 'Перенесём на следующую неделю.', 'Есть свежие новости?'];
  let text = '';
  for (let k = 0; text.length < 3_000_000; k += 1) text += `${phrases[k % phrases.length]} `;
  text = text.slice(0, 3_000_000);
  const parts = partsOf(text, PART_CHARS);
  assert.equal(parts.join(''), text);
  assert.ok(parts.length >= 750 && parts.length < 800, `${parts.length} parts`);
  assert.ok(parts.slice(0, -1).every((p) => p.length > PART_CHARS / 2 && p.length <= PART_CHARS && p.endsWith(' ')));
});

test('the batch doubles after short frames up to its most, halves after long ones down to its least', () => {
  const cases = [
    [BATCH_MIN, 16, 16],
    [16, 16, 32],
    [BATCH_MAX, 10, BATCH_MAX],
    [16, 60, 16],
    [32, 81, 16],
    [BATCH_MIN, 500, BATCH_MIN],
    [12, 120, BATCH_MIN],
  ];
  for (const [batch, gap, want] of cases) assert.equal(nextBatch(batch, gap), want, `${batch} after ${gap} ms`);
});

test('the reveal draws the first parts at once and more a frame apart, fewer after a slow frame, until the whole text', () => {
  const text = 'слово '.repeat(100_000); // 600,000 characters
  const total = partEnds(text).length;
  assert.equal(total, 151, 'parts of 666 words');
  const frames = [];
  const clock = { requestAnimationFrame: (cb) => frames.push(cb) };
  const drawn = [];
  let done = 0;
  revealParts(text, (parts) => drawn.push(parts), () => (done += 1), clock);
  assert.deepEqual(drawn.map((p) => p.length), [8], 'the least batch before the first frame');
  // Frames of 16 ms, then one of 200 ms, then 16 ms again.
  const gaps = [16, 16, 16, 200, 16, 16, 16, 16, 16];
  let now = 1000;
  for (const gap of gaps) {
    if (frames.length === 0) break;
    now += gap;
    frames.shift()(now);
  }
  // 8 at once; the first frame only starts the clock (8 more), then 16, 32, then 16 after the slow
  // one, 32 (the most), 32, the rest.
  assert.deepEqual(drawn.map((p) => p.length), [8, 16, 32, 64, 80, 112, 144, 151]);
  assert.equal(drawn.at(-1).join(''), text);
  assert.equal(done, 1);
  assert.equal(frames.length, 0, 'no frame asked for after the last part');
});

test('a stopped reveal draws nothing more', () => {
  const frames = [];
  const drawn = [];
  const stop = revealParts('x '.repeat(100_000), (parts) => drawn.push(parts.length), null, { requestAnimationFrame: (cb) => frames.push(cb) });
  stop();
  frames.shift()(16);
  assert.deepEqual(drawn, [BATCH_MIN]);
});
