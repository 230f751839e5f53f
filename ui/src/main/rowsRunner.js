// The chat-list rows as they run: the whole list read (after the login, and after a chat was
// started, created or joined), the rows read again where a change left them unsure, and the read
// marks, whose acknowledgements move the rows' counts. Every answer is merged by the one rule of
// journal.js through rowsRecord.js. Kept apart from the component so that it runs against fake
// commands and a plain object as the screen.

import { asList, setUnread } from './chats.js';
import { counts, mergeList, rowsWithEntry, unreadAfterRead } from './rowsRecord.js';

/** How often one change's row is read again while changes keep coming during the reads. */
export const READS_AGAIN = 2;
// The own read marks remembered, to know their echo among the pushes (it is not a read elsewhere).
const MARKS_KEPT = 64;

/**
 * The rows of one screen.
 *   listChats(), markRead(id, seq)   the commands
 *   journal         the screen's journal (journal.js)
 *   screen          the screen's state, read and written in place: `chats`
 *   profile()       the user's {account_id, tenant_id}
 *   describeError(error)  a failure's text (a lost connection still raises the banner)
 *   timers          {setTimeout, clearTimeout}, the page's own unless a test brings a clock
 */
export function createRows({ listChats, markRead, journal, screen, profile, describeError, timers = globalThis }) {
  // Per chat, the `from` of the request whose answer its row's fields, and its count, are as of.
  const asOf = { fields: new Map(), unread: new Map() };
  // Per chat, the highest seq the user is known to have read.
  const readUpTo = new Map();
  // Chats whose rows are to be read again, with how often each already was for its change.
  const stale = new Map();
  // Read marks sent from here ("chat:seq"), whose pushed echo is not news.
  const marks = new Set();
  let timer = null;
  let reading = false;
  let ended = false;

  function take(merged, request) {
    screen.chats = merged.chats;
    for (const id of merged.fields) asOf.fields.set(id, request.from);
    for (const id of merged.unread) asOf.unread.set(id, request.from);
  }

  function refresh(id, tries = 0) {
    if (!stale.has(id)) stale.set(id, tries);
    schedule();
  }

  function readAgain(ids, tries) {
    for (const id of ids) if (tries <= READS_AGAIN) refresh(id, tries);
  }

  // One read for a burst of changes.
  function schedule() {
    if (timer !== null || reading || ended || stale.size === 0) return;
    timer = timers.setTimeout(readStale, 0);
  }

  async function readStale() {
    timer = null;
    if (ended || stale.size === 0) return;
    const tries = new Map(stale);
    stale.clear();
    reading = true;
    const request = journal.request();
    try {
      const answer = await listChats();
      if (ended) return;
      const merged = mergeList(screen.chats, answer, request, journal.since(request), asOf, new Set(tries.keys()));
      take(merged, request);
      for (const id of merged.again) readAgain([id], (tries.get(id) ?? 0) + 1);
    } catch (error) {
      describeError(error);
    } finally {
      journal.done(request);
      reading = false;
      schedule();
    }
  }

  // The server's count of the chat as of `request`, once it knows the user read it up to `upToSeq`.
  function readAcknowledged(id, upToSeq, request) {
    if (upToSeq > (readUpTo.get(id) ?? 0)) readUpTo.set(id, upToSeq);
    if ((asOf.unread.get(id) ?? -1) > request.from) return;
    const unread = unreadAfterRead(upToSeq, journal.since(request, id));
    asOf.unread.set(id, request.from);
    screen.chats = setUnread(screen.chats, id, unread);
  }

  return {
    /**
     * The whole list read: the rows and their order as the server answers, with what came since on
     * top. Answers once merged; a failure is thrown to the caller.
     */
    async load() {
      const request = journal.request();
      try {
        const answer = await listChats();
        if (ended) return;
        const merged = mergeList(screen.chats, asList(answer), request, journal.since(request), asOf);
        take(merged, request);
        readAgain(merged.again, 0);
      } finally {
        journal.done(request);
      }
    },
    /** Whether a pushed message counts as unread (see counts); `shown`: the open chat's feed takes it. */
    counts(push, shown) {
      return counts(push, { tenantId: profile().tenant_id, shown, readUpTo: readUpTo.get(push.container_tenant_id) ?? 0 });
    },
    /** An entry as it comes (journal.js). */
    entry(entry) {
      screen.chats = rowsWithEntry(screen.chats, entry);
      if (entry.kind === 'removed') refresh(entry.chatId);
      if (entry.kind === 'read') {
        if (entry.upToSeq > (readUpTo.get(entry.chatId) ?? 0)) readUpTo.set(entry.chatId, entry.upToSeq);
        // A count of 0 cannot fall; a list on its way still merges the entry (unsettles).
        const row = screen.chats.find((c) => c.container_tenant_id === entry.chatId);
        if ((row?.unread ?? 0) > 0) refresh(entry.chatId);
      }
    },
    /** Whether a read-state push of the user's own account is the echo of a mark sent from here. */
    ownMark(chatId, upToSeq) {
      return marks.delete(`${chatId}:${upToSeq}`);
    },
    /** Marks the chat read up to `seq`; its acknowledgement moves the row's count. Failures go to the caller. */
    async markRead(id, seq) {
      const request = journal.request();
      const key = `${id}:${seq}`;
      marks.add(key);
      if (marks.size > MARKS_KEPT) marks.delete(marks.values().next().value);
      try {
        await markRead(id, seq);
        if (!ended) readAcknowledged(id, seq, request);
      } finally {
        journal.done(request);
      }
    },
    /** The user's own send was acknowledged as `seq`: the server marks the sender's read position with it. */
    sent(id, seq, request) {
      if (typeof seq === 'number') readAcknowledged(id, seq, request);
    },
    /** The row is read again (a change left it unsure). */
    refresh,
    /** The screen goes: nothing more is read, and an answer on its way changes nothing. */
    end() {
      ended = true;
      if (timer !== null) timers.clearTimeout(timer);
      timer = null;
    },
  };
}
