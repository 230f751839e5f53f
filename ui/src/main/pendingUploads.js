// Uploaded but unsent single attachments, one per account and chat, for as long as the page lives
// (never stored): a composer made for the chat again takes its attachment back from here. The
// account is part of the key, so that another user logging in on the same page never sees, nor
// sends, an upload of the one before; a logout forgets the account's entries.
//   key: pendingKey(account_id, container_tenant_id); value: {uploadId, attachment, previewName}
// The program's memory holds a copy for a page loaded anew after its web process ended
// (lib/pageState.js): pendingUploads.restore(all) at the page's start.

import { MirroredMap } from '../lib/pageState.js';

export const pendingUploads = new MirroredMap('upload:');

// The composer on the screen for each account's chat, by the same key: an upload that ends after
// its own composer went (the user left the chat, and may have come back) is handed to it.
export const liveComposers = new Map();

export function pendingKey(accountId, chatId) {
  return `${accountId}:${chatId}`;
}

/** Forgets every pending upload of the account. */
export function forgetPendingUploads(accountId) {
  const prefix = `${accountId}:`;
  for (const key of [...pendingUploads.keys()]) {
    if (key.startsWith(prefix)) pendingUploads.delete(key);
  }
}
