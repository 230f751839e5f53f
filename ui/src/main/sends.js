// The main screen's sends as data. Each send is a record that named events move from state to
// state; the screen runs the commands a state asks for and draws the state, and the composer shows
// its note by it. One record per chat: the last send made there, whose content that chat's
// composer holds while its outcome is open.
//
//   pending    the command runs
//   unsure     it got no answer in time: the message may be on the server or not
//   checking   the same content is sent again after an unsure send: the chat is read first
//   unknown    the server did not answer that reading either: nothing was sent again
//   confirmed  its answer came, or the user's own message with its content was pushed or read
//   failed     the server refused it, or it could not go
//
// A send whose outcome is open is never repeated blindly: a second send of the same content in
// that chat (the same text; for media the same uploads) first reads the chat for the user's own
// message with it since the first send. Found, the content is dropped and nothing is sent; not
// found, it is sent; no answer, nothing is sent and the content stays.

import { isTimeoutError } from '../lib/api.js';
import { keepPageState } from '../lib/pageState.js';
import { asList } from './chats.js';
import { SEND_UNKNOWN, SEND_UNSURE } from './composer.js';

export const PENDING = 'pending';
export const UNSURE = 'unsure';
export const CHECKING = 'checking';
export const UNKNOWN = 'unknown';
export const CONFIRMED = 'confirmed';
export const FAILED = 'failed';

let lastId = 0;

/** A new send's id, unique for the page's life (a record may outlive its screen). */
export function nextSendId() {
  lastId += 1;
  return lastId;
}

/** The states in which a send's content is kept, its outcome open. */
const OPEN_STATES = new Set([PENDING, UNSURE, CHECKING, UNKNOWN]);

/**
 * What a send carries, as far as telling a second send of the same apart goes: a text by its
 * text; a medium or an album by its uploads, named by their `full_ref`, which the server's record
 * of the sent message repeats. `kept` is the text the composer keeps with it (text or caption).
 *   sent {text} | {caption, attachment} | {caption, attachments}
 */
export function sendContent(sent) {
  if ('text' in sent) return { kind: 'text', text: sent.text, kept: sent.text };
  const list = 'attachments' in sent ? asList(sent.attachments) : [sent.attachment];
  return { kind: 'media', refs: list.map((att) => att?.full_ref ?? null), kept: sent.caption ?? '' };
}

export function sameContent(a, b) {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'text') return a.text === b.text;
  return a.refs.length === b.refs.length && a.refs.every((ref, i) => ref !== null && ref === b.refs[i]);
}

/** Whether a message (listed or pushed) is the user's own and carries this content. */
export function carries(message, tenantId, content) {
  if (message.author_id !== tenantId) return false;
  const refs = asList(message.attachments).map((att) => att.full_ref);
  if (content.kind === 'text') return refs.length === 0 && message.text === content.text;
  return sameContent(content, { kind: 'media', refs });
}

/**
 * The first step of a send. `current` is the chat's record (or null); `fresh` the new send's
 * {id, chatId, content, afterSeq}, `afterSeq` being the highest seq the page knew in that chat.
 * Answers {send, step}: step "check" when the chat's last send of the same content has an open
 * outcome (the record keeps that first send's `afterSeq`: a copy may be anywhere after it), else
 * "send".
 */
export function beginSend(current, fresh) {
  if (current && (current.state === UNSURE || current.state === UNKNOWN) && sameContent(current.content, fresh.content)) {
    return { send: { ...current, id: fresh.id, content: fresh.content, state: CHECKING }, step: 'check' };
  }
  return { send: { ...fresh, state: PENDING }, step: 'send' };
}

/** The user's own message with the send's content after the seq it was sent after, or null. */
export function findSent(messages, send, tenantId) {
  return asList(messages).find((m) => m.seq > (send.afterSeq ?? 0) && carries(m, tenantId, send.content)) ?? null;
}

/**
 * One event on a send; answers the next record (the same one when the event changes nothing).
 *   {type: "answered"}                        its command's answer
 *   {type: "failed", error}                   its command failed (a time-out makes it unsure)
 *   {type: "pushed", message, tenantId}       a message pushed in its chat
 *   {type: "checked", messages, tenantId}     the reading of the chat answered
 *   {type: "checkFailed"}                     the reading of the chat failed
 * After "checked" a record back in `pending` is to be sent now.
 */
export function reduceSend(send, event) {
  switch (event.type) {
    case 'answered':
      return send.state === PENDING ? { ...send, state: CONFIRMED } : send;
    case 'failed':
      if (send.state !== PENDING) return send;
      return { ...send, state: isTimeoutError(event.error) ? UNSURE : FAILED };
    case 'pushed':
      if (!OPEN_STATES.has(send.state) || event.message.container_tenant_id !== send.chatId) return send;
      return carries(event.message, event.tenantId, send.content) ? { ...send, state: CONFIRMED } : send;
    case 'checked':
      if (send.state !== CHECKING) return send;
      return { ...send, state: findSent(event.messages, send, event.tenantId) ? CONFIRMED : PENDING };
    case 'checkFailed':
      return send.state === CHECKING ? { ...send, state: UNKNOWN } : send;
    default:
      return send;
  }
}

/**
 * What a composer is told once a send's first outcome is in: true (on the server), false (it did
 * not go), SEND_UNSURE (no answer in time), SEND_UNKNOWN (the check of a second send got no answer:
 * nothing was sent); null while it runs.
 */
export function outcomeOf(send) {
  switch (send.state) {
    case CONFIRMED:
      return true;
    case FAILED:
      return false;
    case UNSURE:
      return SEND_UNSURE;
    case UNKNOWN:
      return SEND_UNKNOWN;
    default:
      return null;
  }
}

/** Whether the send's content waits in its chat's composer for its outcome to be known. */
export function keptOpen(send) {
  return send !== null && (send.state === UNSURE || send.state === UNKNOWN);
}

// The records whose outcome is open outlive the screen (a new login after a lost connection makes a
// new one), as the composer's typed text does: without them the kept text would be sent again
// blindly. Per account, for as long as the page lives.
const kept = new Map();

/** The account's records with an open outcome, by chat id. */
export function keptSends(accountId) {
  return { ...(kept.get(accountId) ?? {}) };
}

// The records with an open outcome, the running ones as unsure when `ending` (their answer will
// not reach the screen).
function openRecords(sends, ending) {
  const open = {};
  for (const [chatId, send] of Object.entries(sends)) {
    const left = ending && (send.state === PENDING || send.state === CHECKING) ? { ...send, state: UNSURE } : send;
    if (keptOpen(left)) open[chatId] = left;
  }
  return open;
}

// The store's key of an account's sends whose content has not been seen to arrive; a quit asks
// about them while any is kept (docs/page-bridge.md).
const UNSENT_PREFIX = 'unsent:';

/**
 * Keeps the account's records with an open outcome (only those) for the next screen. `ending`: the
 * screen goes, so a send still running will never be told its outcome there: it is kept as unsure.
 * The program's memory holds them, the running ones as unsure too, for a page loaded anew after
 * its web process ended, which no answer of this page reaches.
 */
export function keepSends(accountId, sends, { ending = false } = {}) {
  const open = openRecords(sends, ending);
  if (Object.keys(open).length > 0) kept.set(accountId, open);
  else kept.delete(accountId);
  const unsent = ending ? open : openRecords(sends, true);
  keepPageState(`${UNSENT_PREFIX}${accountId}`, Object.keys(unsent).length > 0 ? JSON.stringify(unsent) : null);
}

/**
 * The records an earlier page of this program kept (loadPageState's answer), at the page's start:
 * its sends without a known outcome, kept for their accounts' next screens. Their ids stay unique.
 */
export function restoreKeptSends(all) {
  for (const [key, text] of Object.entries(all)) {
    if (!key.startsWith(UNSENT_PREFIX)) continue;
    const accountId = Number(key.slice(UNSENT_PREFIX.length));
    let records;
    try {
      records = JSON.parse(text);
    } catch {
      continue;
    }
    if (!Number.isSafeInteger(accountId) || records === null || typeof records !== 'object') continue;
    const open = {};
    for (const [chatId, send] of Object.entries(records)) {
      if (send === null || typeof send !== 'object' || !keptOpen(send) || typeof send.content !== 'object') continue;
      open[chatId] = send;
      if (Number.isSafeInteger(send.id)) lastId = Math.max(lastId, send.id);
    }
    if (Object.keys(open).length > 0) kept.set(accountId, open);
  }
}
