// The main screen's chat state as pure functions: the chat-list rows, the loaded messages and their
// reactions, what a send shows, and how a failure is shown (what a change does to the rows is in
// rowsRecord.js, to the open chat in openChatRecord.js, the sends in sendRecord.js). Every function
// answers new lists and leaves the ones it was given alone, so the screen only assigns what comes
// back.

import { isDisconnectError } from '../lib/api.js';
import { mediaKindLabel } from './media.js';

export const OPEN_LIMIT = 100;
export const TYPING_MS = 4000;
export const LAYOUT_SAVE_MS = 400;
export const FALLBACK_ERROR = 'Ошибка обращения к серверу.';

const LEAVABLE_TYPES = new Set(['g', 'gt', 'c']);

/** A command's answer as a list; anything else (null from an empty answer) is no entries. */
export function asList(value) {
  return Array.isArray(value) ? value : [];
}

// --- Chat-list rows -----------------------------------------------------------------------
// Each changes only the entry of the given chat; the order never changes and a chat that is not
// in the list is not added.

// A change that alters nothing answers the very list it was given, so the list's rows (and
// whatever is derived from them) are not recomputed for it; the other rows keep their objects.
function updateChat(chats, id, change) {
  const at = chats.findIndex((chat) => chat.container_tenant_id === id);
  if (at < 0) return chats;
  const fields = change(chats[at]);
  if (Object.keys(fields).every((key) => Object.is(chats[at][key], fields[key]))) return chats;
  const next = chats.slice();
  next[at] = { ...chats[at], ...fields };
  return next;
}

/** The row's snippet is the text and its time the page's clock (not the message's time). */
export function touchChat(chats, id, text, now) {
  return updateChat(chats, id, () => ({ snippet: text, timestamp_ms: now }));
}

export function bumpUnread(chats, id, text, now) {
  return updateChat(chats, id, (chat) => ({ snippet: text, unread: (chat.unread ?? 0) + 1, timestamp_ms: now }));
}

export function setUnread(chats, id, unread) {
  return updateChat(chats, id, () => ({ unread }));
}

function needleOf(query) {
  return String(query ?? '').trim().toLowerCase();
}

// The lower-cased title and snippet of each chat record, made once per record: records are never
// changed in place (a change makes a new one), so a key typed in the search costs one substring
// test per chat, whatever the lengths of the texts.
const lowered = new WeakMap();

function loweredOf(chat) {
  let texts = lowered.get(chat);
  if (texts === undefined) {
    texts = { title: String(chat.title ?? '').toLowerCase(), snippet: String(chat.snippet ?? '').toLowerCase() };
    lowered.set(chat, texts);
  }
  return texts;
}

function matching(chats, needle) {
  return chats.filter((chat) => {
    const texts = loweredOf(chat);
    return texts.title.includes(needle) || texts.snippet.includes(needle);
  });
}

/** The chats whose lower-cased title or snippet holds the trimmed, lower-cased query. */
export function filterChats(chats, query) {
  const needle = needleOf(query);
  if (needle === '') return chats;
  return matching(chats, needle);
}

/**
 * filterChats that remembers its last answer: a query that extends the last one over the same
 * list only looks through the chats the last one left, as typing a word does key by key.
 */
export function chatFilter() {
  let last = null;
  return (chats, query) => {
    const needle = needleOf(query);
    if (needle === '') {
      last = null;
      return chats;
    }
    const from = last !== null && last.chats === chats && needle.includes(last.needle) ? last.shown : chats;
    const shown = matching(from, needle);
    last = { chats, needle, shown };
    return shown;
  };
}

/** Groups, groups with topics and channels can be left; direct chats and the own notes never. */
export function canLeave(chat) {
  return chat.is_self === false && LEAVABLE_TYPES.has(chat.type_code);
}

// --- Messages -----------------------------------------------------------------------------

/** Replaces the reactions of the loaded message `messageId`; an id not loaded changes nothing. */
export function setReactions(messages, messageId, reactions) {
  if (!messages.some((m) => m.message_id === messageId)) return messages;
  return messages.map((m) => (m.message_id === messageId ? { ...m, reactions } : m));
}

/**
 * A pushed reaction list with `mine` taken from the user's own choices on the loaded message: the
 * push is sent to every member alike, so its own `mine` says nothing about this user.
 */
export function mergeReactions(current, pushed) {
  const mine = new Set(asList(current).filter((r) => r.mine === true).map((r) => r.emoji));
  return asList(pushed).map((r) => ({ ...r, mine: mine.has(r.emoji) }));
}

/**
 * The messages without `messageId`, and the replies to it quoting nothing: the server shows a
 * reply to a message that is gone without its preview, and so does the feed before a reopen.
 * Answers the very list when nothing changes.
 */
export function removeMessage(messages, messageId) {
  const quoting = (m) => m.reply_to === messageId && m.reply_preview != null;
  if (!messages.some((m) => m.message_id === messageId || quoting(m))) return messages;
  return messages.filter((m) => m.message_id !== messageId).map((m) => (quoting(m) ? { ...m, reply_preview: null } : m));
}

/** The loaded form of a pushed message. */
export function appendedMessage(push) {
  return {
    message_id: push.message_id,
    seq: push.seq,
    author_id: push.author_id,
    author_name: push.author_name,
    text: push.text,
    timestamp_ms: push.timestamp_ms,
    reply_to: push.reply_to,
    reply_preview: push.reply_preview,
    reactions: [],
    attachments: asList(push.attachments),
  };
}

/** Every attachment of the loaded messages in message order, each with its message's id. */
export function sharedAttachments(messages) {
  return messages.flatMap((m) => asList(m.attachments).map((att) => ({ ...att, message_id: m.message_id })));
}

// --- Sending ------------------------------------------------------------------------------

/** The text of the loaded message `replyTo` that a reply quotes; null without one loaded. */
export function replyPreview(messages, replyTo) {
  if (replyTo === null || replyTo === undefined) return null;
  const target = messages.find((m) => m.message_id === replyTo);
  return typeof target?.text === 'string' ? target.text : null;
}

/**
 * The chat row's snippet after a send: the text or caption when there is one, else what was
 * sent: the label of a single medium's kind, or the number of an album's pictures.
 *   sent {text} | {caption, attachment} | {caption, attachments}
 */
export function sentSnippet(sent) {
  if ('text' in sent) return sent.text;
  if (sent.caption !== '') return sent.caption;
  if ('attachments' in sent) return `${sent.attachments.length} фото`;
  return mediaKindLabel(sent.attachment?.media_kind);
}

/**
 * The chat row's snippet for a pushed message: its text, or for a message of attachments only
 * the label its local echo would have given it.
 */
export function pushedSnippet(push) {
  const text = typeof push.text === 'string' ? push.text : '';
  const attachments = asList(push.attachments);
  if (text !== '' || attachments.length === 0) return text;
  return attachments.length > 1 ? sentSnippet({ caption: '', attachments }) : sentSnippet({ caption: '', attachment: attachments[0] });
}

/**
 * The sent message as the feed will show it, built from the server's acknowledgement.
 *   answer  the `SentMessageDto` ({message_id, seq})
 *   sent    {text, replyTo, replyPreview} | {caption, attachment} | {caption, attachments}
 * A single medium's attachment takes the message's id; an album's pictures take the message's
 * id times 1000 plus their place.
 */
export function localEcho(answer, profile, sent, now) {
  const id = answer.message_id;
  let attachments = [];
  if ('attachments' in sent) attachments = sent.attachments.map((att, i) => ({ ...att, attachment_id: id * 1000 + i }));
  else if ('attachment' in sent) attachments = [{ ...sent.attachment, attachment_id: id }];
  const text = 'text' in sent;
  return {
    message_id: id,
    seq: answer.seq,
    author_id: profile.tenant_id,
    author_name: profile.display_name,
    text: text ? sent.text : sent.caption,
    timestamp_ms: now,
    reply_to: text ? (sent.replyTo ?? null) : null,
    reply_preview: text ? (sent.replyPreview ?? null) : null,
    reactions: [],
    attachments,
  };
}

// --- Failures -----------------------------------------------------------------------------

/**
 * How a command's failure is shown: a lost connection raises the banner and shows no line; any
 * other text is shown as it is; a failure without a text gets the caller's line (the general one
 * unless it names its own).
 */
export function errorOutcome(error, fallback = FALLBACK_ERROR) {
  if (isDisconnectError(error)) return { disconnected: true, text: '' };
  if (typeof error === 'string') return { disconnected: false, text: error };
  return { disconnected: false, text: fallback };
}
