// The open chat's loading and the chat-list rows read again from the server, as data: pure
// functions of (state, event) that the main screen wires its commands and pushes into.
//
// The open chat is a record {id, phase, call, held, error}, or null when no chat is open:
//   opening  its open_chat runs; the pushes that change messages wait in `held` for the answer
//   loaded   the feed shows the answer; pushes go in as they come and what shows is marked read
//   failed   open_chat failed (`error`, the text shown in the feed's place): nothing of the chat is
//            loaded, so its pushes touch its row only and nothing of it is marked read until an
//            open succeeds
// `call` numbers the opens, so that the answer of an open a newer one replaced belongs to nobody.

import { appendedMessage, asList, pushedSnippet, reducePush, touchChat } from './chats.js';

export const OPENING = 'opening';
export const LOADED = 'loaded';
export const OPEN_FAILED = 'failed';

// Pushes and command answers reach the page on separate paths: a push for the chat being opened
// may be older or newer than its open_chat answer. Such pushes are held until the answer is in and
// then applied to it, so none is checked against another chat's list or lost under the answer.

/** The push kinds that change a chat's loaded messages, held while that chat is being opened. */
export const HELD_KINDS = new Set(['MessageAppended', 'MessageRemoved', 'ReactionChanged']);

/**
 * An open of chat `id` starts. The pushes held for the same chat being opened stay with it; those
 * of another chat's open, whose answer will now go unused, are `released` (to be applied as for a
 * chat that is not open, so that its row still counts them).
 */
export function beginOpen(open, id, call) {
  const same = open !== null && open.id === id && open.phase === OPENING;
  const released = open !== null && open.phase === OPENING && !same ? open.held : [];
  return { open: { id, phase: OPENING, call, held: same ? open.held : [], error: '' }, released };
}

/** Whether an answer or failure of the open `call` of chat `id` is the one the screen waits for. */
export function isAwaited(open, id, call) {
  return open !== null && open.id === id && open.call === call && open.phase === OPENING;
}

/** The open's answer came: the chat is loaded; `held` are the pushes to merge into the answer. */
export function openLoaded(open) {
  return { open: { ...open, phase: LOADED, held: [] }, held: open.held };
}

/** The open failed with the text `error`: its held pushes are `released` to the rows. */
export function openFailed(open, error) {
  return { open: { ...open, phase: OPEN_FAILED, held: [], error }, released: open.held };
}

/**
 * Where a push goes while `open` is the open chat's record:
 *   "hold"  kept for the open's answer (it changes the messages of the chat being opened)
 *   "open"  applied with the open chat as it is: another chat's push, the loaded chat's, or one
 *           of the chat being opened that touches no message (typing, read marks)
 *   "row"   applied as for a chat that is not open: the chat's open failed
 */
export function routePush(open, push) {
  if (open === null || push.container_tenant_id !== open.id) return 'open';
  if (open.phase === OPENING) return HELD_KINDS.has(push.kind) ? 'hold' : 'open';
  return open.phase === OPEN_FAILED ? 'row' : 'open';
}

/** The messages with `message` in its place by `seq` (after every message of a lower or equal seq). */
export function insertBySeq(messages, message) {
  const at = messages.findIndex((m) => m.seq > message.seq);
  if (at === -1) return [...messages, message];
  return [...messages.slice(0, at), message, ...messages.slice(at)];
}

/**
 * The open chat's state once its open_chat answer is in: the answer with the pushes held meanwhile
 * applied in their order (a pushed message not in the answer goes in by its `seq`).
 *   state {chats, selectedId (the chat opened), peerReadSeq}
 * Answers {chats, messages, peerReadSeq, typing ("clear" when a pushed message went in, else "none")}.
 */
export function mergeOpened(state, answer, held, context) {
  let next = { chats: state.chats, messages: asList(answer), selectedId: state.selectedId, peerReadSeq: state.peerReadSeq };
  let typing = 'none';
  for (const push of held) {
    if (push.kind === 'MessageAppended') {
      if (!next.messages.some((m) => m.seq === push.seq)) {
        next.messages = insertBySeq(next.messages, appendedMessage(push));
        typing = 'clear';
      }
      next.chats = touchChat(next.chats, push.container_tenant_id, pushedSnippet(push), context.now);
      continue;
    }
    const out = reducePush(next, push, context);
    next = { ...next, chats: out.chats, messages: out.messages, peerReadSeq: out.peerReadSeq };
  }
  return { chats: next.chats, messages: next.messages, peerReadSeq: next.peerReadSeq, typing };
}

// --- Rows read again ------------------------------------------------------------------------
// A removal changes a row's snippet and unread count in ways only the server knows, so the rows of
// chats where something was removed are read again with list_chats. The answer is older than
// anything that reached the page after the request went out: a row that a push or a read mark
// changed meanwhile keeps that change and is read once more; the others take the answer.
// `stale` maps each chat to be read again to how often it already was for this removal.

/** A row refresh goes out for the `stale` chats: what their rows were at that moment. */
export function rowsRequest(chats, stale) {
  const before = new Map();
  for (const chat of chats) if (stale.has(chat.container_tenant_id)) before.set(chat.container_tenant_id, chat);
  return { before, tries: new Map(stale) };
}

/**
 * The list_chats `answer` of the refresh `request` applied to `chats`: only the requested rows,
 * and of those only the ones unchanged since the request; a changed one is answered in `again`
 * (chat id -> tries) to be read once more, unless it already was.
 */
export function applyRows(chats, answer, request) {
  const fresh = new Map(asList(answer).map((chat) => [chat.container_tenant_id, chat]));
  const again = new Map();
  let changed = false;
  const next = chats.map((chat) => {
    const id = chat.container_tenant_id;
    if (!request.before.has(id) || !fresh.has(id)) return chat;
    if (chat !== request.before.get(id)) {
      const tries = request.tries.get(id) ?? 0;
      if (tries < 1) again.set(id, tries + 1);
      return chat;
    }
    changed = true;
    return fresh.get(id);
  });
  return { chats: changed ? next : chats, again };
}
