import { test } from 'node:test';
import assert from 'node:assert/strict';

// Local time matters to every helper here; a zone with daylight saving shows the 24-hour rule of
// the day labels. The zone is set before the module (and its date formatters) is loaded.
process.env.TZ = 'Europe/Berlin';
const { dayLabel, formatSize, formatTime, initialOf, localDateKey, nickColor } = await import(
  '../../src/lib/format.js'
);

const local = (y, mo, d, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

test('formatTime: two-digit 24-hour clock, empty for nothing', () => {
  const cases = [
    [local(2024, 3, 5, 9, 5), '09:05'],
    [local(2024, 3, 5, 0, 0), '00:00'],
    [local(2024, 3, 5, 23, 59), '23:59'],
    [local(2024, 7, 1, 13, 7), '13:07'],
    [0, ''],
    [undefined, ''],
    [null, ''],
    [Number.NaN, ''],
    [8.64e15 + 1, ''],
  ];
  for (const [ms, want] of cases) assert.equal(formatTime(ms), want, `formatTime(${ms})`);
});

test('localDateKey: local date with padded month and day', () => {
  const cases = [
    [local(2024, 3, 5), '2024-03-05'],
    [local(2024, 12, 31, 23, 59), '2024-12-31'],
    [local(2025, 1, 1, 0, 0), '2025-01-01'],
    // 23:30 UTC on 5 March is already 6 March in Berlin.
    [Date.UTC(2024, 2, 5, 23, 30), '2024-03-06'],
  ];
  for (const [ms, want] of cases) assert.equal(localDateKey(ms), want);
});

test('dayLabel: today, yesterday by the 24-hour rule, day and month, year only when different', () => {
  const ref = local(2024, 6, 15, 10, 0);
  const cases = [
    ['same day, earlier', local(2024, 6, 15, 0, 1), ref, 'Сегодня'],
    ['same day, later', local(2024, 6, 15, 23, 0), ref, 'Сегодня'],
    ['previous date', local(2024, 6, 14, 23, 59), ref, 'Вчера'],
    ['previous date, early', local(2024, 6, 14, 0, 0), ref, 'Вчера'],
    ['two dates back', local(2024, 6, 13, 12, 0), ref, '13 июня'],
    ['other year', local(2023, 6, 14, 12, 0), ref, '14 июня 2023 г.'],
    ['next year from the reference', local(2025, 1, 2, 12, 0), ref, '2 января 2025 г.'],
    // Spring forward: 31 March 2024 has 23 hours, so 24 h before 1 April 00:30 is 30 March.
    ['calendar yesterday across the clock change', local(2024, 3, 31, 12, 0), local(2024, 4, 1, 0, 30), '31 марта'],
    ['24 h back across the clock change', local(2024, 3, 30, 12, 0), local(2024, 4, 1, 0, 30), 'Вчера'],
  ];
  for (const [what, ms, now, want] of cases) assert.equal(dayLabel(ms, now), want, what);
});

test('dayLabel: the reference defaults to now', () => {
  assert.equal(dayLabel(Date.now()), 'Сегодня');
  assert.equal(dayLabel(Date.now() - 86_400_000), 'Вчера');
});

test('initialOf: first character of the trimmed name, upper-cased', () => {
  const cases = [
    ['анна', 'А'],
    ['  борис ', 'Б'],
    ['zoe', 'Z'],
    ['7up', '7'],
    ['', '?'],
    ['   \t\n', '?'],
    [undefined, '?'],
    [null, '?'],
    // One UTF-16 code unit: the first half of an emoji's surrogate pair.
    ['😀x', '\uD83D'],
  ];
  for (const [name, want] of cases) assert.equal(initialOf(name), want, JSON.stringify(name));
});

test('nickColor: low 32 bits, absolute value, modulo 12', () => {
  const cases = [
    [0, 1],
    [12, 1],
    [1, 2],
    [-1, 2],
    [-13, 2],
    [11, 12],
    [2147483648, 9],
    [-2147483648, 9],
    [5000000000, 5],
    [4294967296, 1],
    [Number.NaN, 1],
    [undefined, 1],
  ];
  for (const [id, n] of cases) assert.equal(nickColor(id), `var(--k-nick-${n})`, `nickColor(${id})`);
});

test('formatSize: bytes, KiB and MiB with one decimal below ten', () => {
  const cases = [
    [0, '0 Б'],
    [undefined, '0 Б'],
    [null, '0 Б'],
    [-5, '0 Б'],
    [Number.NaN, '0 Б'],
    [1, '1 Б'],
    [1023, '1023 Б'],
    [1024, '1.0 КБ'],
    [1536, '1.5 КБ'],
    [10239, '10.0 КБ'],
    [10240, '10 КБ'],
    [1048575, '1024 КБ'],
    [1048576, '1.0 МБ'],
    [15 * 1048576, '15 МБ'],
    [5 * 1073741824, '5120 МБ'],
  ];
  for (const [bytes, want] of cases) assert.equal(formatSize(bytes), want, `formatSize(${bytes})`);
});
