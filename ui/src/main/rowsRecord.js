// The chat-list rows as data: what each change (a journal entry, see journal.js) does to them, and
// how an answer of list_chats or the acknowledgement of a read merges with what came after its
// request. Pure functions; the rows' runner (rowsRunner.js) keeps the bookkeeping they are given.
//
// Rows carry no seq, so an answer cannot say which of the changes that reached the page after its
// request it already counts. Changes whose merging again is harmless (a snippet, a time) are merged;
// a row whose count such a change may have moved twice or not at all (a message counted as unread,
// a removal, the user's own read elsewhere) takes the answer with those changes on top and is read
// once more.
//
// Entries (journal.js) the rows look at:
//   {kind: "appended", chatId, message, snippet, counted, at}  a pushed message; `counted`: it is
//                                                              unread for the user (see counts)
//   {kind: "sent", chatId, snippet, at}                        the user's own send acknowledged
//   {kind: "found", chatId, snippet, at, last}                 a check found the user's first send
//   {kind: "removed", chatId}                                  a message removed (pushed or own)
//   {kind: "read", chatId, upToSeq}                            the user's own read elsewhere
//   {kind: "left", chatId}                                     the user left the chat

import { asList, bumpUnread, touchChat } from './chats.js';

/**
 * Whether a pushed message is unread for the user: another member's, not shown in the open chat's
 * feed as it came, and after what the user is known to have read there.
 */
export function counts(push, { tenantId, shown, readUpTo = 0 }) {
  return push.author_id !== tenantId && !shown && !(push.seq <= readUpTo);
}

/** The rows after one entry as it comes (the order never changes; an unknown chat is not added). */
export function rowsWithEntry(chats, entry) {
  switch (entry.kind) {
    case 'appended':
      return entry.counted
        ? bumpUnread(chats, entry.chatId, entry.snippet, entry.at)
        : touchChat(chats, entry.chatId, entry.snippet, entry.at);
    case 'sent':
      return touchChat(chats, entry.chatId, entry.snippet, entry.at);
    case 'found':
      return entry.last ? touchChat(chats, entry.chatId, entry.snippet, entry.at) : chats;
    case 'left':
      return chats.some((c) => c.container_tenant_id === entry.chatId) ? chats.filter((c) => c.container_tenant_id !== entry.chatId) : chats;
    default:
      return chats;
  }
}

/** Whether an entry leaves its row's count unknown to an answer older than it: the row is read again. */
export function unsettles(entry) {
  return entry.kind === 'removed' || entry.kind === 'read' || (entry.kind === 'appended' && entry.counted);
}

function sameRow(a, b) {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.is(a[key], b[key]));
}

/**
 * A list_chats answer merged with the rows.
 *   chats     the rows as shown
 *   answer    the answer (a list of ChatSummaryDto)
 *   request   its request ({from}, journal.js)
 *   since     the entries after the request, every chat's, oldest first
 *   asOf      {fields, unread}: Maps of chat id -> the `from` of the answer each row's fields and
 *             count came from; a row a newer answer gave keeps it
 *   only      a Set of chat ids: only those rows are taken from the answer (a row read again);
 *             null: the answer gives the list its rows and their order (a whole list)
 * Answers {chats, fields: ids whose fields came from the answer, unread: ids whose count did,
 * again: ids whose rows are to be read once more}. A row the answer leaves as it was keeps its object.
 */
export function mergeList(chats, answer, request, since, asOf, only = null) {
  const fresh = new Map(asList(answer).map((chat) => [chat.container_tenant_id, chat]));
  const shown = new Map(chats.map((chat) => [chat.container_tenant_id, chat]));
  const later = new Map();
  for (const entry of since) {
    if (!later.has(entry.chatId)) later.set(entry.chatId, []);
    later.get(entry.chatId).push(entry);
  }
  const newer = (map, id) => (map.get(id) ?? -1) > request.from;
  const out = { chats, fields: [], unread: [], again: [] };

  // The answer's row with what came after it on top; null when the user has left the chat since.
  function merged(id) {
    const current = shown.get(id);
    if (newer(asOf.fields, id)) return current ?? null;
    const entries = later.get(id) ?? [];
    let rows = [fresh.get(id)];
    for (const entry of entries) rows = rowsWithEntry(rows, entry);
    if (rows.length === 0) return null;
    let row = rows[0];
    const keepCount = current !== undefined && newer(asOf.unread, id);
    if (keepCount) row = { ...row, unread: current.unread };
    else out.unread.push(id);
    out.fields.push(id);
    if (entries.some(unsettles)) out.again.push(id);
    return current !== undefined && sameRow(current, row) ? current : row;
  }

  let next;
  if (only !== null) {
    next = [];
    for (const chat of chats) {
      const id = chat.container_tenant_id;
      if (!only.has(id) || !fresh.has(id)) next.push(chat);
      else {
        const row = merged(id);
        if (row !== null) next.push(row);
      }
    }
  } else {
    next = [];
    for (const id of fresh.keys()) {
      const row = merged(id);
      if (row !== null) next.push(row);
    }
    // A row a newer answer brought (a chat started meanwhile) stays, though this older one lacks it.
    for (const chat of chats) if (!fresh.has(chat.container_tenant_id) && newer(asOf.fields, chat.container_tenant_id)) next.push(chat);
  }
  const same = next.length === chats.length && next.every((row, i) => row === chats[i]);
  out.chats = same ? chats : next;
  return out;
}

/**
 * A chat's unread count once the server has acknowledged that the user read it up to `upToSeq`
 * (a read mark, or the user's own send, which marks the sender's read position), as of its
 * request: the messages counted as unread that came after the request, beyond that seq.
 *   since   the chat's entries after the request
 */
export function unreadAfterRead(upToSeq, since) {
  return since.filter((e) => e.kind === 'appended' && e.counted && e.message.seq > upToSeq).length;
}
