// The main screen's sends as they run: the commands each send's record (sendRecord.js) asks for,
// and what their answers change (as journal entries: the echo, a message a check found). Kept apart
// from the component so that a whole send, a second send's reading of the chat among them, runs
// against fake commands and a plain object as the screen.
//
// A send goes into a loaded chat only: while the chat opens it waits for it, and into a chat whose
// open failed nothing goes (the composer says why). Each send answers its first outcome (outcomeOf)
// so that a composer can give back what it took; a send known to be on the server settles what it
// left in its chat's composer (kept.js, settleSent). Sends are one at a time.

import { isDisconnectError } from '../lib/api.js';
import { OPEN_LIMIT, asList, localEcho, pushedSnippet, sentSnippet } from './chats.js';
import { keepSends, keptSends, settleSent } from './kept.js';
import { OPEN_FAILED } from './openChatRecord.js';
import {
  CHECKING,
  CONFIRMED,
  FAILED,
  PENDING,
  UNSURE,
  beginSend,
  findSent,
  nextSendId,
  outcomeOf,
  reduceSend,
  sameContent,
  sendContent,
  unsettled,
} from './sendRecord.js';

/**
 * The sends of one screen.
 *   openChat(id, limit)   the command that reads a chat: the check before a second send
 *   journal         the screen's journal (journal.js)
 *   change(entry)   hands a change (the echo, a message found) to the rows and the feed
 *   rows            the rows' runner: a send acknowledged marks the sender's read position
 *   chat            the open chat's runner: a send waits for its chat to load (whenLoaded)
 *   profile()       the user's {account_id, tenant_id, display_name}
 *   screen          the screen's state, read and written in place: `sends` (per chat, its last
 *                   send's record), `sending`, `errorText`, and `selectedId` with `open` read only
 *   describeError(error)  a failure's text for the error line
 *   now()           the page's clock in ms
 */
export function createSends({ openChat, journal, change, rows, chat, profile, screen, describeError, now = Date.now }) {
  // The composers' promises, by send id, waiting for a first outcome.
  const settlers = new Map();
  // Per chat, the highest seq the page has seen: a second send of the same looks for the first one
  // after it.
  const seenSeq = new Map();
  let ended = false;

  function noteSeq(chatId, seq) {
    if (typeof seq === 'number' && seq > (seenSeq.get(chatId) ?? 0)) seenSeq.set(chatId, seq);
  }

  /**
   * A send to the open chat. `command` sends it to a chat; `sent` is what the echo, the row and the
   * send's content are made of (see localEcho, sentSnippet and sendContent). The same content after
   * an unsure send is first looked for in the chat (checkFirst).
   */
  async function runSend(command, sent) {
    const chatId = screen.selectedId;
    if (chatId === null || (screen.open?.id === chatId && screen.open.phase === OPEN_FAILED)) return false;
    screen.sending = true;
    screen.errorText = '';
    const content = sendContent(sent);
    const before = screen.sends[chatId] ?? null;
    // What the user has seen of the chat is the base a check looks after: known once it is loaded.
    const loaded = await chat.whenLoaded(chatId);
    if (!loaded || ended) {
      screen.sending = false;
      return false;
    }
    // The same content as an unsettled send, which the chat's loading (or a push meanwhile) showed
    // on the server: it has gone, and nothing is sent again.
    const current = screen.sends[chatId] ?? null;
    if (before !== null && current?.id === before.id && current.state === CONFIRMED && unsettled(before) && sameContent(before.content, content)) {
      screen.sending = false;
      return true;
    }
    const fresh = { id: nextSendId(), chatId, content, afterSeq: seenSeq.get(chatId) ?? 0 };
    const { send, step } = beginSend(screen.sends[chatId] ?? null, fresh);
    setSend(send);
    return new Promise((resolve) => {
      settlers.set(send.id, resolve);
      if (step === 'check') checkFirst(send, command, sent);
      else transmit(send, command, sent);
    });
  }

  function setSend(send) {
    screen.sends = { ...screen.sends, [send.chatId]: send };
    const account = profile().account_id;
    if (!ended) {
      keepSends(account, screen.sends);
      return;
    }
    // An outcome that comes after the screen went still moves the record kept for the next one.
    const kept = keptSends(account);
    if (kept[send.chatId]?.id === send.id) keepSends(account, { ...kept, [send.chatId]: send });
  }

  // One event on the send `id` in chat `chatId`: answers the record before and after it, or null
  // when the chat's record is another send's by now. A send found to be on the server settles its
  // composer; a first outcome is told to the composer.
  function advance(chatId, id, event) {
    const before = screen.sends[chatId];
    if (!before || before.id !== id) return null;
    const after = reduceSend(before, event);
    if (after === before) return { before, after };
    setSend(after);
    if (after.state === CONFIRMED) settleSent(profile().account_id, chatId, after.content);
    const outcome = outcomeOf(after);
    const resolve = settlers.get(id);
    if (outcome !== null && resolve) {
      settlers.delete(id);
      screen.sending = false;
      resolve(outcome);
    }
    return { before, after };
  }

  // The command itself. Its answer is the echo (a change on top of any answer still on its way: a
  // reopen of the chat, a list); a send the user's own push ended first takes nothing from it but
  // the read position the server gave the sender.
  function transmit(send, command, sent) {
    const request = journal.request();
    command(send.chatId).then(
      (answer) => {
        const moved = advance(send.chatId, send.id, { type: 'answered' });
        if (moved?.before.state === PENDING) {
          const at = now();
          const echo = localEcho(answer, profile(), sent, at);
          change({ kind: 'sent', chatId: send.chatId, message: echo, snippet: sentSnippet(sent), at });
          noteSeq(send.chatId, answer?.seq);
        }
        if (moved !== null) rows.sent(send.chatId, answer?.seq, request);
        journal.done(request);
      },
      (error) => {
        // No answer (a time-out, or the connection gone after the request went out) makes it unsure:
        // the composer's note says so, not the error line. A lost connection still raises the banner.
        const moved = advance(send.chatId, send.id, { type: 'failed', error });
        if (moved?.after.state === FAILED) screen.errorText = describeError(error);
        else if (moved?.after.state === UNSURE && isDisconnectError(error)) describeError(error);
        journal.done(request);
      },
    );
  }

  // Before the same content goes a second time: the chat read for the first one. Found, nothing is
  // sent (and the message shows, should its push have been missed); not found, it is sent now; no
  // answer, nothing is sent; an error answered, nothing is sent and the note says what the server
  // said.
  function checkFirst(send, command, sent) {
    const request = journal.request();
    openChat(send.chatId, OPEN_LIMIT).then(
      (answer) => {
        const list = asList(answer);
        const moved = advance(send.chatId, send.id, { type: 'checked', messages: list, tenantId: profile().tenant_id });
        if (moved?.before.state === CHECKING) {
          if (moved.after.state === PENDING) transmit(moved.after, command, sent);
          else if (moved.after.state === CONFIRMED) showFound(moved.after, list);
        }
        journal.done(request);
      },
      (error) => {
        advance(send.chatId, send.id, { type: 'checkFailed', error, text: describeError(error) });
        journal.done(request);
      },
    );
  }

  function showFound(send, list) {
    const found = findSent(list, send, profile().tenant_id);
    if (found === null) return;
    noteSeq(send.chatId, found.seq);
    const last = list[list.length - 1] === found;
    change({ kind: 'found', chatId: send.chatId, message: found, snippet: pushedSnippet(found), at: now(), last });
  }

  return {
    send: runSend,
    /**
     * Chat `chatId` opened with `messages`: the user's own message with the content of its unsettled
     * send among them (after that send's base) ends it, as its push would; the last seq is noted.
     */
    loaded(chatId, messages) {
      const send = screen.sends[chatId];
      if (send) advance(chatId, send.id, { type: 'listed', messages, tenantId: profile().tenant_id });
      if (messages.length > 0) noteSeq(chatId, messages[messages.length - 1].seq);
    },
    /** A push, before the screen applies it: the user's own message may end the send of its chat. */
    pushed(push) {
      if (push.kind !== 'MessageAppended') return;
      const send = screen.sends[push.container_tenant_id];
      if (send) advance(send.chatId, send.id, { type: 'pushed', message: push, tenantId: profile().tenant_id });
      noteSeq(push.container_tenant_id, push.seq);
    },
    /** The screen goes: a send still running will never be told its outcome here; the next keeps it unsure. */
    end() {
      keepSends(profile().account_id, screen.sends, { ending: true });
      ended = true;
    },
  };
}
