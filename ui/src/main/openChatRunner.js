// The open chat as it runs: its open_chat, the merge of its answer with what came after the request
// (journal.js), the read mark of what it shows, and the changes and pushes it takes once loaded.
// The records are openChatRecord.js's. Kept apart from the component so that it runs against fake
// commands and a plain object as the screen.

import { OPEN_LIMIT } from './chats.js';
import { LOADED, OPEN_FAILED, beginOpen, isAwaited, mergeOpened, messagesWithEntry, openFailed, openLoaded, shows } from './openChatRecord.js';

/**
 * The open chat of one screen.
 *   openChat(id, limit)   the command
 *   journal         the screen's journal (journal.js)
 *   rows            the rows' runner (rowsRunner.js): the read marks go through it
 *   screen          the screen's state, read and written in place: `messages`, `selectedId`,
 *                   `open` (openChatRecord.js's record), `peerReadSeq`, `errorText`
 *   profile()       the user's {account_id, tenant_id}
 *   describeError(error)  a failure's text for the error line
 *   onLoaded(id, messages)  told what an open loaded (the sends look for their own messages in it)
 *   onSelect(id)    the rest of the screen follows an open that starts (its section, the panels)
 *   showTyping(name), clearTyping()   the typing line
 *   markPushedRead(id, seq)           a pushed message the open chat shows, to be marked read
 */
export function createChatOpener({
  openChat,
  journal,
  rows,
  screen,
  profile,
  describeError,
  onLoaded,
  onSelect,
  showTyping,
  clearTyping,
  markPushedRead,
}) {
  // The newest open, so that an older one that ends later leaves the screen to it.
  let calls = 0;
  // Sends waiting for their chat to load: {id, resolve(loaded)}.
  let waiting = [];
  let ended = false;

  function settleWaiting(which, loaded) {
    const left = [];
    for (const w of waiting) {
      if (which(w.id)) w.resolve(loaded);
      else left.push(w);
    }
    waiting = left;
  }

  // The feed shows as soon as open_chat answers; the read mark and the unread badge follow it
  // without holding it. Only what the feed shows is marked read. A failed open loads nothing: the
  // feed's place says why, and selecting the chat again (or "Повторить") opens it anew.
  async function select(id) {
    const call = ++calls;
    const request = journal.request();
    // A send waiting for another chat will not see it load.
    settleWaiting((chatId) => chatId !== id, false);
    // Another chat's messages never show, nor take pushes or actions, under this chat's title.
    if (id !== screen.selectedId) screen.messages = [];
    screen.selectedId = id;
    screen.open = beginOpen(id, call, request);
    screen.errorText = '';
    screen.peerReadSeq = 0;
    onSelect(id);
    let answer;
    try {
      answer = await openChat(id, OPEN_LIMIT);
    } catch (error) {
      // A failure of an open that a newer one replaced (or of a chat left meanwhile) belongs to
      // nobody; the newer reports its own.
      if (isAwaited(screen.open, id, call) && !ended) {
        screen.open = openFailed(screen.open, describeError(error));
        screen.messages = [];
        settleWaiting((chatId) => chatId === id, false);
      }
      journal.done(request);
      return;
    }
    if (!isAwaited(screen.open, id, call) || ended) {
      journal.done(request);
      return;
    }
    const merged = mergeOpened(answer, journal.since(request, id));
    journal.done(request);
    screen.open = openLoaded(screen.open);
    screen.messages = merged.messages;
    if (merged.pushed) clearTyping();
    onLoaded(id, screen.messages);
    if (screen.messages.length > 0) markOpenedRead(id, screen.messages[screen.messages.length - 1].seq);
    settleWaiting((chatId) => chatId === id, true);
  }

  function markOpenedRead(id, seq) {
    rows.markRead(id, seq).catch((error) => {
      const text = describeError(error);
      if (screen.selectedId === id) screen.errorText = text;
    });
  }

  return {
    select,
    /** Whether the open chat's feed shows chat `id` (open and loaded). */
    shows: (id) => shows(screen.open, id),
    /**
     * A send into chat `id` waits here while it loads: true once loaded, false when its open fails
     * or another chat is opened. A chat already loaded answers true at once, a failed one false.
     */
    whenLoaded(id) {
      if (screen.selectedId !== id || screen.open?.id !== id || ended) return Promise.resolve(false);
      if (screen.open.phase === LOADED) return Promise.resolve(true);
      if (screen.open.phase === OPEN_FAILED) return Promise.resolve(false);
      return new Promise((resolve) => waiting.push({ id, resolve }));
    },
    /**
     * An entry (journal.js) that changes messages: into the feed at once while its chat is loaded;
     * while it opens, the answer takes it from the journal. A pushed message that goes in clears the
     * typing line and is to be marked read.
     */
    entry(entry) {
      if (!shows(screen.open, entry.chatId)) return;
      const next = messagesWithEntry(screen.messages, entry);
      if (next === screen.messages) return;
      screen.messages = next;
      if (entry.kind === 'appended') {
        clearTyping();
        markPushedRead(entry.chatId, entry.message.seq);
      }
    },
    /** A typing notice: shown for others in the open chat (loaded or opening). */
    typing(push) {
      if (push.container_tenant_id !== screen.selectedId || screen.open?.phase === OPEN_FAILED) return;
      if (push.by_account_id === profile().account_id) return;
      if (push.typing === true) showTyping(push.by_name);
      else clearTyping();
    },
    /** Another member's read position in the open chat; it only rises. */
    peerRead(push) {
      if (push.container_tenant_id !== screen.selectedId || screen.open?.phase === OPEN_FAILED) return;
      if (push.up_to_seq > screen.peerReadSeq) screen.peerReadSeq = push.up_to_seq;
    },
    /** The chat is no longer open (left): nothing of it waits. */
    closed() {
      settleWaiting(() => true, false);
    },
    /** The screen goes: the sends waiting learn that nothing will load. */
    end() {
      ended = true;
      settleWaiting(() => true, false);
    },
  };
}
