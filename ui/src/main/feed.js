// The open chat's feed as pure functions: the items drawn from the loaded messages, and the
// distances that decide when the feed follows its bottom.

import { dayLabel, localDateKey } from '../lib/format.js';

/** The day key of a message without a time (or with one that is not a date). */
export const NO_DATE = 'no-date';
/** Closer than this to the bottom, a changed list is followed to the bottom (CSS pixels). */
export const FOLLOW_PX = 80;
/** Further than this from the bottom, the jump button shows (CSS pixels). */
export const JUMP_PX = 200;
/** How long a message brought into view stays marked. */
export const FLASH_MS = 1600;

export function dayKey(message) {
  if (!message.timestamp_ms) return NO_DATE;
  return localDateKey(message.timestamp_ms) || NO_DATE;
}

/**
 * The feed of `messages` (oldest first) for the user `myTenantId`, with day labels relative to
 * `now`:
 *   {kind: "day", id: "date-<day key>-<seq>", label}
 *   {kind: "message", id: "m-<message_id>", message, mine, showAuthor}
 * A dated message that opens a day gets a separator before it; a message without a time gets
 * none but still starts a new day, so the dated message after it shows its day again. An author
 * is shown on the first message of each run of one author within one day.
 * Identities are the keys of the drawn list and must be unique: a repeated one (a server that
 * sent one message twice) gets "~2", "~3", ... appended instead of breaking the feed.
 */
export function buildFeed(messages, myTenantId, now = Date.now()) {
  const NONE = Symbol('none');
  const items = [];
  const used = new Map();
  const unique = (id) => {
    const seen = used.get(id) ?? 0;
    used.set(id, seen + 1);
    return seen === 0 ? id : `${id}~${seen + 1}`;
  };
  let previousDay = NONE;
  let previousAuthor = NONE;
  for (const message of messages) {
    const key = dayKey(message);
    if (key !== previousDay) {
      if (key !== NO_DATE) {
        items.push({ kind: 'day', id: unique(`date-${key}-${message.seq}`), label: dayLabel(message.timestamp_ms, now) });
      }
      previousDay = key;
      previousAuthor = NONE;
    }
    items.push({
      kind: 'message',
      id: unique(`m-${message.message_id}`),
      message,
      mine: message.author_id === myTenantId,
      showAuthor: message.author_id !== previousAuthor,
    });
    previousAuthor = message.author_id;
  }
  return items;
}

/** What lies below the visible part of a scrolling element, in CSS pixels. */
export function distanceFromBottom(el) {
  return el.scrollHeight - el.scrollTop - el.clientHeight;
}

/**
 * A long feed is drawn from its bottom: on opening only its last `FIRST_DRAWN` items (what most
 * windows show; a view they do not fill gets `REVEAL_STEP` more at once), once that is on the
 * screen the older ones `REVEAL_STEP` at a time, a frame apart. A feed of up to `DRAWN_AT_ONCE`
 * items is drawn whole at once.
 */
export const FIRST_DRAWN = 12;
export const REVEAL_STEP = 24;
export const DRAWN_AT_ONCE = 2 * FIRST_DRAWN;

/**
 * The items drawn while the first `hidden` of them wait; `hidden` is null until the feed's first
 * drawing, which then takes the last `FIRST_DRAWN` of a long feed.
 */
export function drawnItems(items, hidden) {
  if (hidden === null) return items.length > DRAWN_AT_ONCE ? items.slice(items.length - FIRST_DRAWN) : items;
  return hidden > 0 ? items.slice(Math.min(hidden, items.length)) : items;
}

/** Whether a changed list is followed to the bottom. */
export function shouldFollow({ loading, justLoaded, distance }) {
  return !loading && (justLoaded || distance < FOLLOW_PX);
}

/**
 * Whether a drag may carry files: its types include "Files", or, as the desktop's web view shows a
 * drag from a file manager (the files themselves come from the shell, see subscribeFileDrops), a
 * list of URIs. Text and the like are left to the web view.
 */
export function isFileDrag(event) {
  const types = event.dataTransfer?.types;
  if (!types) return false;
  const list = Array.from(types);
  return list.includes('Files') || list.includes('text/uri-list');
}

/** Whether the point (x, y) lies in the box {left, top, right, bottom}, its edges included. */
export function landsIn(box, x, y) {
  return Number.isFinite(x) && Number.isFinite(y) && x >= box.left && x <= box.right && y >= box.top && y <= box.bottom;
}
