// The main screen's sends as data. Each send is a record that named events move from state to
// state; the send runner (sendRunner.js) runs the commands a state asks for, and the composer shows
// its note by it. One record per chat: the last send made there, whose content that chat's composer
// holds while its outcome is unsettled.
//
//   pending    the command runs
//   unsure     no answer came: none in time, or the connection ended after the request was posted;
//              the message may be on the server or not
//   checking   the same content is sent again after an unsure send: the chat is read first
//   unknown    that reading got no answer either: nothing was sent again
//   unchecked  the server answered that reading with an error: nothing was sent again, and the
//              next send of the same content goes without a check (the user decides)
//   confirmed  its answer came, or the user's own message with its content was pushed or read
//   failed     the server refused it, or it could not go (known not sent)
//
// A send whose outcome is unsettled is never repeated blindly: a second send of the same content in
// that chat (the same text; for media the same uploads) first reads the chat for the user's own
// message with it newer than anything the page had seen there before the first send went out. Found,
// the content is dropped and nothing is sent; not found, it is sent; no answer, nothing is sent and
// the content stays.

import { isAnswerLostError, isDisconnectError, isTimeoutError } from '../lib/api.js';
import { asList } from './chats.js';
import { SEND_UNCHECKED, SEND_UNKNOWN, SEND_UNSURE } from './composer.js';

export const PENDING = 'pending';
export const UNSURE = 'unsure';
export const CHECKING = 'checking';
export const UNKNOWN = 'unknown';
export const UNCHECKED = 'unchecked';
export const CONFIRMED = 'confirmed';
export const FAILED = 'failed';

let lastId = 0;

/** A new send's id, unique for the page's life (a record may outlive its screen). */
export function nextSendId() {
  lastId += 1;
  return lastId;
}

/** A send's id taken from a record kept by an earlier page: the ids given from now on stay above it. */
export function noteSendId(id) {
  if (Number.isSafeInteger(id)) lastId = Math.max(lastId, id);
}

/** The states in which a send's outcome is not known yet, its content kept. */
const UNSETTLED = new Set([PENDING, UNSURE, CHECKING, UNKNOWN, UNCHECKED]);

/** Whether a failure leaves it open that the server carried the request out. */
export function mayHaveGone(error) {
  return isTimeoutError(error) || isAnswerLostError(error);
}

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

function sameRefs(a, b) {
  return a.length === b.length && a.length > 0 && a.every((ref, i) => ref !== null && ref === b[i]);
}

export function sameContent(a, b) {
  if (a.kind !== b.kind) return false;
  if (a.kind === 'text') return a.text === b.text;
  return sameRefs(a.refs, b.refs);
}

/** Whether a message (listed or pushed) is the user's own and carries this content. */
export function carries(message, tenantId, content) {
  if (message.author_id !== tenantId) return false;
  const refs = asList(message.attachments).map((att) => att.full_ref);
  if (content.kind === 'text') return refs.length === 0 && message.text === content.text;
  return sameRefs(content.refs, refs);
}

/**
 * The first step of a send. `current` is the chat's record (or null); `fresh` the new send's
 * {id, chatId, content, afterSeq}, `afterSeq` being the highest seq the page knew in that chat as it
 * goes out (the chat is loaded: sends go into loaded chats only). Answers {send, step}: step "check"
 * when the chat's last send of the same content is unsure (the record keeps that first send's
 * `afterSeq`: a copy may be anywhere after it), else "send" (after a check answered with an error,
 * the user sends again knowingly; the first send's `afterSeq` stays, for a check after this one).
 */
export function beginSend(current, fresh) {
  const same = current !== null && sameContent(current.content, fresh.content);
  if (same && (current.state === UNSURE || current.state === UNKNOWN)) {
    return { send: { ...current, id: fresh.id, content: fresh.content, state: CHECKING }, step: 'check' };
  }
  if (same && current.state === UNCHECKED) {
    return { send: { ...fresh, afterSeq: current.afterSeq, state: PENDING }, step: 'send' };
  }
  return { send: { ...fresh, state: PENDING }, step: 'send' };
}

/** The user's own message with the send's content after the seq it was sent after, or null. */
export function findSent(messages, send, tenantId) {
  if (typeof send.afterSeq !== 'number') return null;
  return asList(messages).find((m) => m.seq > send.afterSeq && carries(m, tenantId, send.content)) ?? null;
}

// Confirmed by the user's own message on the server: what the composer lets go of is what that
// message carries (its caption, which a send of the same uploads again may have changed).
function confirmedBy(send, message) {
  return { ...send, state: CONFIRMED, content: { ...send.content, kept: message.text ?? '' } };
}

/**
 * One event on a send; answers the next record (the same one when the event changes nothing).
 *   {type: "answered"}                        its command's answer
 *   {type: "failed", error}                   its command failed (see mayHaveGone)
 *   {type: "pushed", message, tenantId}       a message pushed in its chat
 *   {type: "listed", messages, tenantId}      its chat opened with these messages
 *   {type: "checked", messages, tenantId}     the reading of the chat answered
 *   {type: "checkFailed", error, text}        the reading of the chat failed; `text` is the error as
 *                                             shown (kept for the note when the server answered)
 * After "checked" a record back in `pending` is to be sent now.
 */
export function reduceSend(send, event) {
  switch (event.type) {
    case 'answered':
      return send.state === PENDING ? { ...send, state: CONFIRMED } : send;
    case 'failed':
      if (send.state !== PENDING) return send;
      return { ...send, state: mayHaveGone(event.error) ? UNSURE : FAILED };
    case 'pushed':
      if (!UNSETTLED.has(send.state) || event.message.container_tenant_id !== send.chatId) return send;
      return carries(event.message, event.tenantId, send.content) ? confirmedBy(send, event.message) : send;
    case 'listed': {
      if (!UNSETTLED.has(send.state)) return send;
      const found = findSent(event.messages, send, event.tenantId);
      return found ? confirmedBy(send, found) : send;
    }
    case 'checked': {
      if (send.state !== CHECKING) return send;
      const found = findSent(event.messages, send, event.tenantId);
      return found ? confirmedBy(send, found) : { ...send, state: PENDING };
    }
    case 'checkFailed': {
      if (send.state !== CHECKING) return send;
      // No answer (a time-out, the connection gone) says nothing; an answer is the server's word.
      const unanswered = mayHaveGone(event.error) || isDisconnectError(event.error);
      return unanswered ? { ...send, state: UNKNOWN } : { ...send, state: UNCHECKED, checkError: event.text ?? '' };
    }
    default:
      return send;
  }
}

/**
 * What a composer is told once a send's first outcome is in: true (on the server), false (it did
 * not go), SEND_UNSURE (no answer), SEND_UNKNOWN (the check of a second send got no answer: nothing
 * was sent), SEND_UNCHECKED (that check was answered with an error); null while it runs.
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
    case UNCHECKED:
      return SEND_UNCHECKED;
    default:
      return null;
  }
}

/** Whether the send's content waits in its chat's composer for its outcome to be known. */
export function unsettled(send) {
  return send !== null && (send.state === UNSURE || send.state === UNKNOWN || send.state === UNCHECKED);
}

/** Whether the send's command or its check runs. */
export function running(send) {
  return send !== null && (send.state === PENDING || send.state === CHECKING);
}

/**
 * The one rule of what a send known to be on the server leaves in a composer that holds `held`
 * ({text as typed, refs: the `full_ref`s of the attachment it holds, in order}): what the send
 * carried goes, what it did not carry stays. A text goes when the composer still holds it; media go
 * when it holds exactly those uploads, and their caption goes with them, unchanged, and only with
 * them. A caption the user changed, or one now beside other uploads, stays.
 * Answers {text, dropUploads}.
 */
export function leftAfterSent(held, content) {
  const text = String(held.text ?? '');
  const refs = asList(held.refs);
  if (content.kind === 'text') return { text: text.trim() === content.text ? '' : text, dropUploads: false };
  if (!sameRefs(refs, content.refs)) return { text, dropUploads: false };
  return { text: text.trim() === content.kept ? '' : text, dropUploads: true };
}

/**
 * The records that outlive their screen (a new login after a lost connection makes a new one), as
 * the composer's typed text does: those unsettled. `ending`: the screen goes, so a send still
 * running will never be told its outcome there: it is kept as unsure.
 */
export function sendsToKeep(sends, { ending = false } = {}) {
  const kept = {};
  for (const [chatId, send] of Object.entries(sends)) {
    const left = ending && running(send) ? { ...send, state: UNSURE } : send;
    if (unsettled(left)) kept[chatId] = left;
  }
  return kept;
}
