// Formatting helpers shared by the screens. Times are milliseconds since the Unix epoch, shown in
// local time for the "ru-RU" locale.

export const NICK_COLOURS = 12;
const DAY_MS = 86_400_000;

const timeFormat = new Intl.DateTimeFormat('ru-RU', { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
const dayMonthFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long' });
const dayMonthYearFormat = new Intl.DateTimeFormat('ru-RU', { day: 'numeric', month: 'long', year: 'numeric' });

function validDate(ms) {
  const date = new Date(Number(ms));
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "09:05"; the empty text for 0, a missing value or a time that is not a date. */
export function formatTime(ms) {
  if (!ms) return '';
  const date = validDate(ms);
  return date ? timeFormat.format(date) : '';
}

function pad2(n) {
  return String(n).padStart(2, '0');
}

/** The local date as "2024-03-05"; the empty text for a time that is not a date. */
export function localDateKey(ms) {
  const date = validDate(ms);
  if (!date) return '';
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/** "Сегодня", "Вчера", or the day and month (with the year when it is not the reference's). */
export function dayLabel(ms, now = Date.now()) {
  const date = validDate(ms);
  if (!date) return '';
  const key = localDateKey(ms);
  if (key === localDateKey(now)) return 'Сегодня';
  if (key === localDateKey(Number(now) - DAY_MS)) return 'Вчера';
  const ref = validDate(now);
  if (ref && ref.getFullYear() === date.getFullYear()) return dayMonthFormat.format(date);
  return dayMonthYearFormat.format(date);
}

/** The first character of the trimmed name, upper-cased; "?" for an empty or blank name. */
export function initialOf(name) {
  const text = typeof name === 'string' ? name.trim() : '';
  return text === '' ? '?' : text[0].toUpperCase();
}

/** One of the twelve nickname colours, chosen from the low 32 bits of the id. */
export function nickColor(id) {
  const n = Math.abs(Number(id) | 0) % NICK_COLOURS;
  return `var(--k-nick-${n + 1})`;
}

function sizeNumber(value) {
  return value < 10 ? value.toFixed(1) : String(Math.round(value));
}

/** "0 Б", "1023 Б", "1.5 КБ", "10 КБ", "5120 МБ". */
export function formatSize(bytes) {
  const n = Number(bytes);
  if (!(n > 0) || !Number.isFinite(n)) return '0 Б';
  if (n < 1024) return `${Math.round(n)} Б`;
  const kib = n / 1024;
  if (kib < 1024) return `${sizeNumber(kib)} КБ`;
  return `${sizeNumber(kib / 1024)} МБ`;
}

/** A one-line preview holds no more than this many characters: its row cuts it with an ellipsis. */
export const LINE_PREVIEW_CHARS = 400;

/**
 * The first `max` UTF-16 units of `text` (one fewer where a surrogate pair would be split), or
 * the text itself when it is no longer. What is drawn of a text can be megabytes long.
 */
export function leadingPart(text, max) {
  const s = String(text ?? '');
  if (s.length <= max) return s;
  const code = s.charCodeAt(max - 1);
  return s.slice(0, code >= 0xd800 && code <= 0xdbff ? max - 1 : max);
}

/** A message's text longer than this shows this much of it until the user asks for the rest. */
export const TEXT_SHOWN_CHARS = 4000;
