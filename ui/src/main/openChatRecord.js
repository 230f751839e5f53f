// The open chat as data: its loading, and what each change (a journal entry, see journal.js) does
// to its messages. Pure functions; the open chat's runner (openChatRunner.js) runs the commands.
//
// The open chat is a record {id, phase, call, request, error}, or null when no chat is open:
//   opening  its open_chat runs; what changes its messages meanwhile waits in the journal and is
//            merged into the answer (the answer is the chat as of its request)
//   loaded   the feed shows the answer; changes go in as they come and what shows is marked read
//   failed   open_chat failed (`error`, the text shown in the feed's place): nothing of the chat is
//            loaded, so its changes touch its row only, nothing of it is marked read and nothing
//            is sent into it until an open succeeds
// `call` numbers the opens, so that the answer of an open a newer one replaced belongs to nobody;
// `request` is the open's journal request.
//
// Entries (journal.js) the messages take, each harmless when merged twice:
//   {kind: "appended", message}   a pushed message: in by its seq, once
//   {kind: "sent", message}       the echo of the user's own acknowledged send: likewise
//   {kind: "found", message}      the user's first send, found by a check: likewise
//   {kind: "removed", messageId}  gone, with the quotes of it (pushed, or the user's own deletion)
//   {kind: "reaction", messageId, reactions}  pushed reactions, `mine` kept from the loaded message
//   {kind: "reacted", messageId, reactions}   the answer of the user's own reaction

import { asList, mergeReactions, removeMessage, setReactions } from './chats.js';

export const OPENING = 'opening';
export const LOADED = 'loaded';
export const OPEN_FAILED = 'failed';

/** An open of chat `id` starts (its number `call`, its journal request). */
export function beginOpen(id, call, request) {
  return { id, phase: OPENING, call, request, error: '' };
}

/** Whether an answer or failure of the open `call` of chat `id` is the one the screen waits for. */
export function isAwaited(open, id, call) {
  return open !== null && open.id === id && open.call === call && open.phase === OPENING;
}

export function openLoaded(open) {
  return { ...open, phase: LOADED };
}

/** The open failed with the text `error`. */
export function openFailed(open, error) {
  return { ...open, phase: OPEN_FAILED, error };
}

/** Whether the open chat's feed shows chat `id`: it is open and loaded. */
export function shows(open, id) {
  return open !== null && open.id === id && open.phase === LOADED;
}

/** The messages with `message` in its place by `seq` (after every message of a lower or equal seq). */
export function insertBySeq(messages, message) {
  const at = messages.findIndex((m) => m.seq > message.seq);
  if (at === -1) return [...messages, message];
  return [...messages.slice(0, at), message, ...messages.slice(at)];
}

/** The messages after one entry; the very list when it changes nothing. */
export function messagesWithEntry(messages, entry) {
  switch (entry.kind) {
    case 'appended':
    case 'sent':
    case 'found':
      return messages.some((m) => m.seq === entry.message.seq) ? messages : insertBySeq(messages, entry.message);
    case 'removed':
      return removeMessage(messages, entry.messageId);
    case 'reaction': {
      const loaded = messages.find((m) => m.message_id === entry.messageId);
      return setReactions(messages, entry.messageId, mergeReactions(loaded?.reactions, entry.reactions));
    }
    case 'reacted':
      return setReactions(messages, entry.messageId, asList(entry.reactions));
    default:
      return messages;
  }
}

/**
 * The open chat's messages once its open_chat answer is in: the answer with the chat's entries
 * since the open's request on top, in their order. `pushed`: a pushed message went in (the typing
 * line goes, as for a message pushed into a loaded chat).
 */
export function mergeOpened(answer, entries) {
  let messages = asList(answer);
  let pushed = false;
  for (const entry of entries) {
    const next = messagesWithEntry(messages, entry);
    if (next !== messages && entry.kind === 'appended') pushed = true;
    messages = next;
  }
  return { messages, pushed };
}
