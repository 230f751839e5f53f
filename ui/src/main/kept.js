// What the page keeps for each account beyond one screen, for as long as the page lives: per chat
// the text typed and not sent (the draft), the uploaded attachment not sent, and the last send whose
// outcome is unsettled (sendRecord.js). A composer lives for one chat and the main screen for one
// login, so without this a switch of chats, or the new login after a lost connection ("Войти
// заново"), would throw them away, and a text kept without its send's record would be sent again
// blindly. Kept in memory only (a text typed there is not written to disk), and all of it plain
// data, keyed by account and chat. The program's memory holds a copy (lib/pageState.js) for a page
// loaded anew after its web process ended, which takes it back with restoreKept at its start.
//
// The account is part of every key, so that another user logging in on the same page never sees,
// nor sends, what the one before left. The user's own "Выйти" forgets the account's uploads.

import { MirroredMap, keepPageState } from '../lib/pageState.js';
import { leftAfterSent, noteSendId, sendsToKeep, unsettled } from './sendRecord.js';

const drafts = new MirroredMap('draft:');

/**
 * Uploaded, unsent attachments, one per account and chat: a composer made for the chat again takes
 * its attachment back from here.
 *   key: pendingKey(account_id, container_tenant_id)
 *   value: {uploadId, attachment, previewName} (a single medium)
 *        | {album: [{uploadId, attachment}], previewName} (an album's pictures, in order)
 */
export const pendingUploads = new MirroredMap('upload:');

// The composer on the screen for each account's chat, by the same key (not data: what a send or an
// upload that ends after its own composer went is handed to; see ComposerAttachments).
export const liveComposers = new Map();

const sends = new Map();

export function pendingKey(accountId, chatId) {
  return `${accountId}:${chatId}`;
}

/** The text kept for the account's chat; '' when there is none. */
export function readDraft(accountId, chatId) {
  return drafts.get(pendingKey(accountId, chatId)) ?? '';
}

/** Keeps `text` as the chat's draft; an empty text forgets it. */
export function keepDraft(accountId, chatId, text) {
  const key = pendingKey(accountId, chatId);
  if (text) drafts.set(key, text);
  else drafts.delete(key);
}

/** The `full_ref`s of a kept upload, in order (none for none). */
export function uploadRefs(entry) {
  if (!entry) return [];
  if (Array.isArray(entry.album)) return entry.album.map((item) => item.attachment?.full_ref ?? null);
  return [entry.attachment?.full_ref ?? null];
}

/** Forgets every pending upload of the account (the user's own logout). */
export function forgetUploads(accountId) {
  const prefix = `${accountId}:`;
  for (const key of [...pendingUploads.keys()]) {
    if (key.startsWith(prefix)) pendingUploads.delete(key);
  }
}

/** The account's send records whose outcome is unsettled, by chat id. */
export function keptSends(accountId) {
  return { ...(sends.get(accountId) ?? {}) };
}

// The store's key of an account's sends whose content has not been seen to arrive; a quit asks
// about them while any is kept (docs/page-bridge.md).
const UNSENT_PREFIX = 'unsent:';

/**
 * Keeps the account's unsettled records (only those) for the next screen; see sendsToKeep. The
 * program's memory holds them, the running ones as unsure too, for a page loaded anew after its
 * web process ended, which no answer of this page reaches.
 */
export function keepSends(accountId, records, options = {}) {
  const kept = sendsToKeep(records, options);
  if (Object.keys(kept).length > 0) sends.set(accountId, kept);
  else sends.delete(accountId);
  const unsent = options.ending ? kept : sendsToKeep(records, { ending: true });
  keepPageState(`${UNSENT_PREFIX}${accountId}`, Object.keys(unsent).length > 0 ? JSON.stringify(unsent) : null);
}

// A send record as this page writes it: its content a text or uploads, its outcome unsettled.
function keptRecord(send, chatId) {
  if (send === null || typeof send !== 'object' || !unsettled(send) || String(send.chatId) !== chatId) return false;
  const content = send.content;
  if (content === null || typeof content !== 'object' || typeof content.kept !== 'string') return false;
  return content.kind === 'text' ? typeof content.text === 'string' : content.kind === 'media' && Array.isArray(content.refs);
}

/**
 * Takes in what an earlier page of this program kept (loadPageState's answer: {key: text}), at the
 * page's start: the drafts, the uploads and the sends without a known outcome, for their accounts'
 * next screens. Entries this page would not have written are left out; send ids stay unique.
 */
export function restoreKept(all) {
  drafts.restore(all);
  pendingUploads.restore(all);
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
      if (!keptRecord(send, chatId)) continue;
      open[chatId] = send;
      noteSendId(send.id);
    }
    if (Object.keys(open).length > 0) sends.set(accountId, open);
  }
}

/**
 * A send known to be on the server settles what it left in its chat's composer, by the one rule of
 * leftAfterSent: in the composer on the screen when there is one, else in the draft and the kept
 * upload it would start from.
 */
export function settleSent(accountId, chatId, content) {
  const key = pendingKey(accountId, chatId);
  const live = liveComposers.get(key);
  if (live) {
    live.settle(content);
    return;
  }
  const left = leftAfterSent({ text: readDraft(accountId, chatId), refs: uploadRefs(pendingUploads.get(key)) }, content);
  keepDraft(accountId, chatId, left.text);
  if (left.dropUploads) pendingUploads.delete(key);
}
