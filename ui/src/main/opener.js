// The main screen's chat opens, pushes and rows read again as they run: the commands the records
// of opening.js ask for, and what their answers and the pushes change on the screen. Kept apart
// from the component so that a whole open (its held pushes, a failure, an open again) and a row
// refresh racing a push run against fake commands and a plain object as the screen.

import { OPEN_LIMIT, asList, clearUnread, reducePush } from './chats.js';
import { applyRows, beginOpen, isAwaited, mergeOpened, openFailed, openLoaded, routePush, rowsRequest } from './opening.js';

/**
 * The rows of chats where something was removed, read again from the server once for a burst of
 * removals (see rowsRequest and applyRows).
 *   listChats()           the command that reads the rows
 *   screen                the screen's state, read and written in place: `chats`
 *   describeError(error)  a failure's text (the refresh shows none: a lost connection still counts)
 *   timers                {setTimeout, clearTimeout}, the page's own unless a test brings a clock
 */
export function createRowRefresh({ listChats, screen, describeError, timers = globalThis }) {
  // Chats whose rows are to be read again, with how often each already was (see applyRows).
  const stale = new Map();
  let timer = null;
  let loading = false;
  let ended = false;

  function schedule() {
    if (timer !== null || loading || ended || stale.size === 0) return;
    timer = timers.setTimeout(run, 0);
  }

  async function run() {
    timer = null;
    if (ended || stale.size === 0) return;
    const request = rowsRequest(screen.chats, stale);
    stale.clear();
    loading = true;
    try {
      const answer = await listChats();
      if (ended) return;
      const applied = applyRows(screen.chats, answer, request);
      screen.chats = applied.chats;
      for (const [id, tries] of applied.again) if (!stale.has(id)) stale.set(id, tries);
    } catch (error) {
      describeError(error);
    } finally {
      loading = false;
      schedule();
    }
  }

  return {
    /** A removal changes the chat's row in ways only the server knows: the row is read again. */
    refresh(chatId) {
      if (!stale.has(chatId)) stale.set(chatId, 0);
      schedule();
    },
    /** The screen goes: nothing more is read, and an answer on its way changes nothing. */
    end() {
      ended = true;
      if (timer !== null) timers.clearTimeout(timer);
    },
  };
}

/**
 * The open chat of one screen and the pushes it takes.
 *   openChat(id, limit), listChats(), markRead(id, seq)   the commands
 *   screen          the screen's state, read and written in place: `chats`, `messages`,
 *                   `selectedId`, `open` (opening.js's record), `peerReadSeq`, `errorText`
 *   profile()       the user's {account_id, tenant_id}
 *   describeError(error)  a failure's text for the error line
 *   rows            the row refresh (createRowRefresh), told of every removal
 *   noteSeq(id, seq)      told the last seq an open loaded
 *   onSelect(id)    the rest of the screen follows an open that starts (its section, the panels)
 *   showTyping(name), clearTyping()   the typing line
 *   markPushedRead(id, seq)           a pushed message the open chat shows, to be marked read
 *   now()           the page's clock in ms
 */
export function createOpener({
  openChat,
  listChats,
  markRead,
  screen,
  profile,
  describeError,
  rows,
  noteSeq,
  onSelect,
  showTyping,
  clearTyping,
  markPushedRead,
  now = Date.now,
}) {
  // The newest open, so that an older one that ends later leaves the screen to it.
  let calls = 0;

  function context() {
    return { accountId: profile().account_id, tenantId: profile().tenant_id, now: now() };
  }

  // The feed shows as soon as open_chat answers; the read mark and the unread badge follow it
  // without holding it. Only what the feed shows is marked read. A failed open loads nothing: the
  // feed's place says why, and selecting the chat again (or "Повторить") opens it anew.
  async function select(id) {
    const call = ++calls;
    const begun = beginOpen(screen.open, id, call);
    applyToRows(begun.released);
    // Another chat's messages never show, nor take pushes or actions, under this chat's title.
    if (id !== screen.selectedId) screen.messages = [];
    screen.selectedId = id;
    screen.open = begun.open;
    screen.errorText = '';
    screen.peerReadSeq = 0;
    onSelect(id);
    let answer;
    try {
      answer = await openChat(id, OPEN_LIMIT);
    } catch (error) {
      // A failure of an open that a newer one replaced (or of a chat left meanwhile) belongs to
      // nobody; the newer reports its own.
      if (!isAwaited(screen.open, id, call)) return;
      const failed = openFailed(screen.open, describeError(error));
      screen.open = failed.open;
      screen.messages = [];
      applyToRows(failed.released);
      return;
    }
    if (!isAwaited(screen.open, id, call)) return;
    const loaded = openLoaded(screen.open);
    screen.open = loaded.open;
    const state = { chats: screen.chats, selectedId: id, peerReadSeq: screen.peerReadSeq };
    const next = mergeOpened(state, answer, loaded.held, context());
    screen.chats = next.chats;
    screen.messages = next.messages;
    screen.peerReadSeq = next.peerReadSeq;
    if (next.typing === 'clear') clearTyping();
    if (screen.messages.length > 0) {
      const last = screen.messages[screen.messages.length - 1].seq;
      noteSeq(id, last);
      markOpenedRead(id, last);
    }
  }

  function markOpenedRead(id, seq) {
    markRead(id, seq).then(
      () => {
        screen.chats = clearUnread(screen.chats, id);
      },
      (error) => {
        const text = describeError(error);
        if (screen.selectedId === id) screen.errorText = text;
      },
    );
  }

  // Pushes that will not go into a loaded chat (its open failed, or another chat is opened): applied
  // as for a chat that is not open, so their rows still count them.
  function applyToRows(pushes) {
    for (const push of pushes) {
      const state = { chats: screen.chats, messages: screen.messages, selectedId: null, peerReadSeq: screen.peerReadSeq };
      screen.chats = reducePush(state, push, context()).chats;
    }
  }

  function applyPush(push) {
    const route = routePush(screen.open, push);
    if (route === 'hold') {
      screen.open.held.push(push);
      return;
    }
    // Also the open chat's: what its row shows may have been the message removed.
    if (push.kind === 'MessageRemoved') rows.refresh(push.container_tenant_id);
    const state = {
      chats: screen.chats,
      messages: screen.messages,
      selectedId: route === 'row' ? null : screen.selectedId,
      peerReadSeq: screen.peerReadSeq,
    };
    const next = reducePush(state, push, context());
    screen.chats = next.chats;
    screen.messages = next.messages;
    screen.peerReadSeq = next.peerReadSeq;
    if (next.typing === 'show') showTyping(next.typingName);
    else if (next.typing === 'clear') clearTyping();
    if (next.markRead !== null) markPushedRead(push.container_tenant_id, next.markRead);
  }

  return {
    select,
    /** The list read again first (a chat just started is not in it yet), then the chat opened. */
    async reloadAndOpen(id) {
      try {
        screen.chats = asList(await listChats());
      } catch (error) {
        describeError(error);
      }
      await select(id);
    },
    /** A push, after the sends have seen it (see createSender). */
    push: applyPush,
  };
}
