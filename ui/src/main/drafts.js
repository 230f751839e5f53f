// What the user has typed in a chat's composer and not sent, per account and chat, for as long
// as the page lives. A composer lives for one chat and the main screen for one login, so without
// this a switch to another chat, or the new login after a lost connection ("Войти заново"),
// would throw the typed text away. Kept in memory only: a text typed there is not written to disk;
// the program's memory holds a copy for a page loaded anew after its web process ended
// (lib/pageState.js).

import { MirroredMap } from '../lib/pageState.js';

const drafts = new MirroredMap('draft:');

/** The drafts an earlier page of this program kept (loadPageState's answer), at the page's start. */
export function restoreDrafts(all) {
  drafts.restore(all);
}

function draftKey(accountId, chatId) {
  return `${accountId}:${chatId}`;
}

/** The text kept for the account's chat; '' when there is none. */
export function readDraft(accountId, chatId) {
  return drafts.get(draftKey(accountId, chatId)) ?? '';
}

/** Keeps `text` as the chat's draft; an empty text forgets it. */
export function keepDraft(accountId, chatId, text) {
  const key = draftKey(accountId, chatId);
  if (text) drafts.set(key, text);
  else drafts.delete(key);
}
