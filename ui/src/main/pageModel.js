// The main screen's view of the server as one model: the chat-list rows (rowsRunner.js), the open
// chat and its feed (openChatRunner.js) and the sends (sendRunner.js), driven by one journal
// (journal.js) and its one rule: an answer is the server's state as of its request, and what
// reached the page after the request went out is applied on top of it. Pushes that come before the
// first list are kept for it in the same way. Every push and every acknowledged change of the
// user's own enters here once and goes to the rows and the feed from the journal.
//
// The model works on a plain object as the screen (`screen`: chats, messages, selectedId, open,
// peerReadSeq, errorText, sending, sends), so that the whole of it runs in node against fake
// commands; the component hands it its state through getters and setters.

import { appendedMessage, pushedSnippet } from './chats.js';
import { createJournal } from './journal.js';
import { createChatOpener } from './openChatRunner.js';
import { createRows } from './rowsRunner.js';
import { createSends } from './sendRunner.js';

/**
 * The model of one screen (one login).
 *   commands    {listChats, openChat, markRead}: the page's commands (lib/api.js)
 *   screen      the screen's state, read and written in place
 *   profile()   the user's {account_id, tenant_id, display_name}
 *   describeError(error)  a failure's text for the error line (a lost connection raises the banner)
 *   onSelect(id)          the rest of the screen follows an open that starts
 *   showTyping(name), clearTyping()   the typing line
 *   markPushedRead(id, seq)           a pushed message the feed shows, to be marked read (the screen
 *                                     holds it while the page cannot be seen, then calls markRead)
 *   timers, now           the page's clock unless a test brings its own
 */
export function createPageModel({
  commands,
  screen,
  profile,
  describeError,
  onSelect = () => {},
  showTyping = () => {},
  clearTyping = () => {},
  markPushedRead = () => {},
  timers = globalThis,
  now = Date.now,
}) {
  const journal = createJournal();
  const rows = createRows({ listChats: commands.listChats, markRead: commands.markRead, journal, screen, profile, describeError, timers });
  // Told what every open loaded (through `onLoaded` below).
  let sends = null;
  const chat = createChatOpener({
    openChat: commands.openChat,
    journal,
    rows,
    screen,
    profile,
    describeError,
    onLoaded: (id, messages) => sends.loaded(id, messages),
    onSelect,
    showTyping,
    clearTyping,
    markPushedRead,
  });

  // One change: numbered in the journal (for the answers on their way), then to the rows and the feed.
  function change(entry) {
    const numbered = journal.add(entry);
    rows.entry(numbered);
    chat.entry(numbered);
    return numbered;
  }

  sends = createSends({ openChat: commands.openChat, journal, change, rows, chat, profile, screen, describeError, now });

  function push(p) {
    const chatId = p.container_tenant_id;
    switch (p.kind) {
      case 'MessageAppended': {
        // The user's own message may end a send; what it shows goes in either way.
        sends.pushed(p);
        const counted = rows.counts(p, chat.shows(chatId));
        change({ kind: 'appended', chatId, message: appendedMessage(p), snippet: pushedSnippet(p), counted, at: now() });
        break;
      }
      case 'MessageRemoved':
        change({ kind: 'removed', chatId, messageId: p.message_id });
        break;
      case 'ReactionChanged':
        change({ kind: 'reaction', chatId, messageId: p.message_id, reactions: p.reactions });
        break;
      case 'ReadStateChanged':
        if (p.by_account_id !== profile().account_id) chat.peerRead(p);
        // The user's own read elsewhere (another window, another device) moves the row's count; the
        // echo of a mark sent from here is that mark's acknowledgement's business.
        else if (!rows.ownMark(chatId, p.up_to_seq)) change({ kind: 'read', chatId, upToSeq: p.up_to_seq });
        break;
      case 'Typing':
        chat.typing(p);
        break;
      default:
        break;
    }
  }

  return {
    /** The whole list read (after the login): answers once merged; a failure is thrown. */
    loadChats: () => rows.load(),
    /** Opens chat `id` (see openChatRunner.js). */
    select: (id) => chat.select(id),
    /** The list read again first (a chat just started is not in it yet), then the chat opened. */
    async reloadAndOpen(id) {
      try {
        await rows.load();
      } catch (error) {
        describeError(error);
      }
      await chat.select(id);
    },
    /** A server push. */
    push,
    /** A send to the open chat (see sendRunner.js): answers its first outcome. */
    send: (command, sent) => sends.send(command, sent),
    /** Marks chat `id` read up to `seq` (a pushed message shown); failures go to the caller. */
    markRead: (id, seq) => rows.markRead(id, seq),
    /** The user's own deletion was acknowledged. */
    deleted(chatId, messageId) {
      change({ kind: 'removed', chatId, messageId });
    },
    /** The user's own reaction was acknowledged with the message's reactions. */
    reacted(chatId, messageId, reactions) {
      change({ kind: 'reacted', chatId, messageId, reactions });
    },
    /** The user left chat `id`: its row goes, and it is no longer open. */
    left(chatId) {
      change({ kind: 'left', chatId });
      if (screen.selectedId === chatId) {
        chat.closed();
        screen.open = null;
        screen.selectedId = null;
        screen.messages = [];
      }
    },
    /** The screen goes: nothing more is read, and the sends still running are kept as unsure. */
    end() {
      sends.end();
      chat.end();
      rows.end();
    },
  };
}
