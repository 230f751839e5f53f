// Which rows of a long list of rows of one height are in the page: those in view and a few more
// on either side, so that thousands of chats cost what a screenful costs, in rendering and in
// every layout of the page (a keystroke in the composer lays the whole window out again).

export const OVERSCAN_ROWS = 4;
// Before the list has been measured (its first frame) this many rows are put in from the top.
export const UNMEASURED_ROWS = 20;

/**
 * The rows [start, end) of `count` that a view of `viewHeight` pixels scrolled by `scrollTop` shows,
 * with `overscan` rows more on either side. A scroll position beyond the list's end (a shorter
 * list since: a search narrowed it) counts as its end, as the browser will set it.
 */
export function windowRange({ count, scrollTop, viewHeight, rowHeight, overscan = OVERSCAN_ROWS }) {
  if (!(rowHeight > 0) || !(viewHeight > 0)) return { start: 0, end: Math.min(count, UNMEASURED_ROWS) };
  const top = Math.max(0, Math.min(scrollTop, count * rowHeight - viewHeight));
  const first = Math.floor(top / rowHeight);
  const last = Math.ceil((top + viewHeight) / rowHeight);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
}

/**
 * The rows to put in the page, in list order, each {item, index}: those of the range and, where
 * they lie outside it, the row of `keep` (the one holding the focus, which must not be taken from
 * under it while the list is scrolled away) and its neighbours, so that Tab and Shift+Tab go on
 * from it to the next and the previous chat.
 */
export function windowRows(items, { start, end }, keep = -1) {
  const last = Math.min(end, items.length);
  const kept = keep >= 0 && keep < items.length ? [keep - 1, keep, keep + 1] : [];
  const outside = kept.filter((i) => i >= 0 && i < items.length && (i < start || i >= last));
  const indexes = [...outside.filter((i) => i < start)];
  for (let i = start; i < last; i++) indexes.push(i);
  indexes.push(...outside.filter((i) => i >= last));
  return indexes.map((index) => ({ item: items[index], index }));
}
