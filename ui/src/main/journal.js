// The page's one rule for what the server answers: an answer is the server's state as of its
// request, and whatever reached the page after the request went out is applied on top of it, never
// under it. Pushes and command answers reach the page on separate paths, so a list, a chat's
// messages or a read mark may answer for a moment before changes the page already shows.
//
// Every change that reaches the page outside such an answer (a push; the server's acknowledgement
// of the user's own send, deletion, reaction or leaving; a message a check found) is an entry here,
// numbered in the order it came. A request takes the number the next entry will get as it goes out;
// its answer is merged with the entries from that number on. Entries no request still on its way
// can ask for are let go.
//
// A change the page saw after the request went out may still be one the server had made before it
// answered (it was on its way to the page when the request left): merging it again must change
// nothing where that can be told (a message by its seq), and where it cannot (a row's unread count)
// the row is read once more (rowsRecord.js).

export function createJournal() {
  let entries = [];
  let next = 0;
  let requests = 0;
  // The requests on their way, by id: the number of the first entry each is to be merged with.
  const waiting = new Map();

  function trim() {
    let from = next;
    for (const at of waiting.values()) from = Math.min(from, at);
    if (entries.length > 0 && entries[0].n < from) entries = entries.filter((e) => e.n >= from);
  }

  return {
    /** A request goes out: {id, from}, given back to `since` with its answer and to `done` after. */
    request() {
      requests += 1;
      const request = { id: requests, from: next };
      waiting.set(request.id, request.from);
      return request;
    },
    /** A change reached the page; answers it with its number `n`. */
    add(change) {
      const entry = { ...change, n: next };
      next += 1;
      if (waiting.size > 0) entries.push(entry);
      return entry;
    },
    /** The entries that reached the page after `request` went out, oldest first (of `chatId` only when given). */
    since(request, chatId = undefined) {
      return entries.filter((e) => e.n >= request.from && (chatId === undefined || e.chatId === chatId));
    },
    /** The request's answer (or failure) is in: its entries are no longer kept for it. */
    done(request) {
      waiting.delete(request.id);
      trim();
    },
    /** How many entries are kept (for the tests: nothing is kept once no request waits). */
    get kept() {
      return entries.length;
    },
  };
}
