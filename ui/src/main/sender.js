// The main screen's sends as they run: the commands each send's record (sends.js) asks for, and
// what their answers change on the screen. Kept apart from the component so that a whole send, a
// second send's reading of the chat among them, runs against fake commands and a plain object as
// the screen.
//
// Each send answers its first outcome (outcomeOf): on the server (true), not (false), perhaps
// (SEND_UNSURE), or a second send that found nothing out and sent nothing (SEND_UNKNOWN), so that
// a composer can give back what it took. Sends are one at a time.

import { isTimeoutError } from '../lib/api.js';
import { OPEN_LIMIT, appendEcho, asList, localEcho, pushedSnippet, sentSnippet, touchChat } from './chats.js';
import { keepDraft, readDraft } from './drafts.js';
import { LOADED, insertBySeq } from './opening.js';
import { pendingKey, pendingUploads } from './pendingUploads.js';
import {
  CHECKING,
  CONFIRMED,
  FAILED,
  PENDING,
  UNKNOWN,
  UNSURE,
  beginSend,
  findSent,
  keepSends,
  nextSendId,
  outcomeOf,
  reduceSend,
  sendContent,
} from './sends.js';

/**
 * The sends of one screen.
 *   openChat(id, limit)   the command that reads a chat: the check before a second send
 *   profile()             the user's {account_id, tenant_id, display_name}
 *   screen                the screen's state, read and written in place: `sends` (per chat, its
 *                         last send's record), `sending`, `errorText`, `chats`, `messages`, and
 *                         `selectedId` with `open` (what the feed shows) read only
 *   describeError(error)  a failure's text for the error line
 *   now()                 the page's clock in ms
 */
export function createSender({ openChat, profile, screen, describeError, now = Date.now }) {
  // The composers' promises, by send id, waiting for a first outcome.
  const settlers = new Map();
  // Per chat, the highest seq the page has seen: a second send of the same looks for the first one
  // after it.
  const seenSeq = new Map();
  let ended = false;

  function noteSeq(chatId, seq) {
    if (typeof seq === 'number' && seq > (seenSeq.get(chatId) ?? 0)) seenSeq.set(chatId, seq);
  }

  function feedShows(chatId) {
    return screen.selectedId === chatId && screen.open?.phase === LOADED;
  }

  /**
   * A send to the open chat. `command` sends it to a chat; `sent` is what the echo, the row and
   * the send's content are made of (see localEcho, sentSnippet and sendContent). The same content
   * after a send without an answer is first looked for in the chat (checkFirst).
   */
  function runSend(command, sent) {
    const chatId = screen.selectedId;
    const fresh = { id: nextSendId(), chatId, content: sendContent(sent), afterSeq: seenSeq.get(chatId) ?? 0 };
    const { send, step } = beginSend(screen.sends[chatId] ?? null, fresh);
    screen.sending = true;
    screen.errorText = '';
    setSend(send);
    return new Promise((resolve) => {
      settlers.set(send.id, resolve);
      if (step === 'check') checkFirst(send, command, sent);
      else transmit(send, command, sent);
    });
  }

  function setSend(send) {
    screen.sends = { ...screen.sends, [send.chatId]: send };
    if (!ended) keepSends(profile().account_id, screen.sends);
  }

  // One event on the send `id` in chat `chatId`: answers the record before and after it, or null
  // when the chat's record is another send's by now. A first outcome is told to the composer.
  function advance(chatId, id, event) {
    const before = screen.sends[chatId];
    if (!before || before.id !== id) return null;
    const after = reduceSend(before, event);
    if (after === before) return { before, after };
    setSend(after);
    const outcome = outcomeOf(after);
    const resolve = settlers.get(id);
    if (outcome !== null && resolve) {
      settlers.delete(id);
      screen.sending = false;
      resolve(outcome);
    }
    return { before, after };
  }

  // The command itself. Its answer appends the echo (once: the push may have listed it, and only
  // into the chat still open and loaded) and shows it in the row; a send the user's own push ended
  // first takes nothing from its answer.
  function transmit(send, command, sent) {
    command(send.chatId).then(
      (answer) => {
        if (advance(send.chatId, send.id, { type: 'answered' })?.before.state !== PENDING) return;
        const at = now();
        if (feedShows(send.chatId)) screen.messages = appendEcho(screen.messages, localEcho(answer, profile(), sent, at));
        screen.chats = touchChat(screen.chats, send.chatId, sentSnippet(sent), at);
        noteSeq(send.chatId, answer?.seq);
      },
      (error) => {
        // A time-out makes it unsure: the composer's note says so, not the error line.
        const moved = advance(send.chatId, send.id, { type: 'failed', error });
        if (moved?.after.state === FAILED) screen.errorText = describeError(error);
      },
    );
  }

  // Before the same content goes a second time: the chat read for the first one. Found, nothing is
  // sent (and the message shows, should its push have been missed); not found, it is sent now; no
  // answer, nothing is sent.
  function checkFirst(send, command, sent) {
    openChat(send.chatId, OPEN_LIMIT).then(
      (answer) => {
        const list = asList(answer);
        const moved = advance(send.chatId, send.id, { type: 'checked', messages: list, tenantId: profile().tenant_id });
        if (moved?.before.state !== CHECKING) return;
        if (moved.after.state === PENDING) transmit(moved.after, command, sent);
        else if (moved.after.state === CONFIRMED) showFound(moved.after, list);
      },
      (error) => {
        const moved = advance(send.chatId, send.id, { type: 'checkFailed' });
        if (moved?.after.state === UNKNOWN && !isTimeoutError(error)) screen.errorText = describeError(error);
      },
    );
  }

  function showFound(send, list) {
    const found = findSent(list, send, profile().tenant_id);
    if (found === null) return;
    noteSeq(send.chatId, found.seq);
    if (feedShows(send.chatId) && !screen.messages.some((m) => m.seq === found.seq)) {
      screen.messages = insertBySeq(screen.messages, found);
    }
    if (list[list.length - 1] === found) screen.chats = touchChat(screen.chats, send.chatId, pushedSnippet(found), now());
  }

  // The user's own message pushed in a chat ends the chat's send that carries its content, waiting
  // or kept.
  function noteOwnMessage(push) {
    const send = screen.sends[push.container_tenant_id];
    if (!send) return;
    const moved = advance(send.chatId, send.id, { type: 'pushed', message: push, tenantId: profile().tenant_id });
    if (moved?.after.state === CONFIRMED && (moved.before.state === UNSURE || moved.before.state === UNKNOWN)) {
      dropKept(moved.after);
    }
  }

  // What a send without a known outcome kept, once it is known to have arrived: a composer of that
  // chat on the screen drops it itself; one that is gone left it in the draft and the upload store.
  function dropKept(send) {
    const account = profile().account_id;
    if (readDraft(account, send.chatId).trim() === send.content.kept) keepDraft(account, send.chatId, '');
    if (send.content.kind !== 'media' || send.content.refs.length !== 1) return;
    const key = pendingKey(account, send.chatId);
    if (pendingUploads.get(key)?.attachment?.full_ref === send.content.refs[0]) pendingUploads.delete(key);
  }

  return {
    send: runSend,
    noteSeq,
    /** A push, before the screen applies it: a message in a chat may be the end of its send. */
    pushed(push) {
      if (push.kind !== 'MessageAppended') return;
      noteOwnMessage(push);
      noteSeq(push.container_tenant_id, push.seq);
    },
    /** The screen goes: a send still running will never be told its outcome here; the next keeps it unsure. */
    end() {
      keepSends(profile().account_id, screen.sends, { ending: true });
      ended = true;
    },
  };
}
