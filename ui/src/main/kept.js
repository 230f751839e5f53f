// What the page keeps for each account beyond one screen, for as long as the page lives: per chat
// the text typed and not sent (the draft), the uploaded attachment not sent, and the last send whose
// outcome is unsettled (sendRecord.js). A composer lives for one chat and the main screen for one
// login, so without this a switch of chats, or the new login after a lost connection ("Войти
// заново"), would throw them away, and a text kept without its send's record would be sent again
// blindly. Kept in memory only (a text typed there is not written to disk), and all of it plain
// data, keyed by account and chat.
//
// The account is part of every key, so that another user logging in on the same page never sees,
// nor sends, what the one before left. The user's own "Выйти" forgets the account's uploads.

import { leftAfterSent, sendsToKeep } from './sendRecord.js';

const drafts = new Map();

/**
 * Uploaded, unsent attachments, one per account and chat: a composer made for the chat again takes
 * its attachment back from here.
 *   key: pendingKey(account_id, container_tenant_id)
 *   value: {uploadId, attachment, previewName} (a single medium)
 *        | {album: [{uploadId, attachment}], previewName} (an album's pictures, in order)
 */
export const pendingUploads = new Map();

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

/** Keeps the account's unsettled records (only those) for the next screen; see sendsToKeep. */
export function keepSends(accountId, records, options = {}) {
  const kept = sendsToKeep(records, options);
  if (Object.keys(kept).length > 0) sends.set(accountId, kept);
  else sends.delete(accountId);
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
