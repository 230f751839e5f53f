// The page's command client: one wrapper per shell command the page uses, the push
// subscription, the media address builder and a few helpers several screens share.
// Argument objects are built key by key in the order the shell's commands list them. Failures
// reach callers as the shell's error text, unchanged, except where a wrapper says it swallows them.

import { invoke, listen, mediaBase, playableMediaUrl } from './shell.js';

export const DISCONNECT_PREFIX = 'KNET_DISCONNECTED:';
export const LAYOUT_KEY = 'korvenna.layout.v1';

export const PUSH_KINDS = Object.freeze([
  'MessageAppended',
  'ReadStateChanged',
  'MessageRemoved',
  'Typing',
  'ReactionChanged',
]);

// --- Session commands ---------------------------------------------------------------------

export function connectAndLogin(loginKind, login, password, contour) {
  return invoke('connect_and_login', { login_kind: loginKind, login, password, contour });
}

export function listChats() {
  return invoke('list_chats', {});
}

export function openChat(containerTenantId, limit) {
  return invoke('open_chat', { container_tenant_id: containerTenantId, limit });
}

export function sendMessage(containerTenantId, text, replyTo = null) {
  return invoke('send_message', {
    container_tenant_id: containerTenantId,
    text,
    reply_to: replyTo ?? null,
  });
}

export function markRead(containerTenantId, upToSeq) {
  return invoke('mark_read', { container_tenant_id: containerTenantId, up_to_seq: upToSeq });
}

export function uploadMediaChunked(containerTenantId, mediaKind, filename, bytes) {
  return invoke('upload_media_chunked', bytes, {
    headers: {
      'x-container': String(containerTenantId),
      'x-media-kind': mediaKind,
      'x-filename': filename ? String(filename) : '',
    },
  });
}

export function sendMediaMessage(containerTenantId, uploadId, caption, replyTo = null, blurhash = null) {
  return invoke('send_media_message', {
    container_tenant_id: containerTenantId,
    upload_id: uploadId,
    caption,
    reply_to: replyTo ?? null,
    blurhash: blurhash ?? null,
  });
}

export function sendAlbumMessage(containerTenantId, items, caption, replyTo = null) {
  return invoke('send_album_message', {
    container_tenant_id: containerTenantId,
    items: items.map((item) => ({ upload_id: item.uploadId, blurhash: item.blurhash ?? null })),
    caption,
    reply_to: replyTo ?? null,
  });
}

export function downloadMedia(containerTenantId, storageRef) {
  return invoke('download_media', { container_tenant_id: containerTenantId, storage_ref: storageRef });
}

export function findUsers(query) {
  return invoke('find_users', { query });
}

export function startChat(withTenantId) {
  return invoke('start_chat', { with_tenant_id: withTenantId });
}

export function createGroup(title, kind) {
  return invoke('create_group', { title, kind });
}

export function joinGroup(containerTenantId) {
  return invoke('join_group', { container_tenant_id: containerTenantId });
}

export function leaveGroup(containerTenantId) {
  return invoke('leave_group', { container_tenant_id: containerTenantId });
}

export function deleteMessage(containerTenantId, messageId) {
  return invoke('delete_message', { container_tenant_id: containerTenantId, message_id: messageId });
}

export function react(containerTenantId, messageId, emoji, on) {
  return invoke('react', { container_tenant_id: containerTenantId, message_id: messageId, emoji, on });
}

/** The typing notice is best effort: it waits for the answer and drops any failure. */
export async function sendTyping(containerTenantId, typing) {
  try {
    await invoke('typing', { container_tenant_id: containerTenantId, typing });
  } catch {
    // A lost notice only delays the peer's typing line.
  }
}

export function getProfile() {
  return invoke('get_profile', {});
}

export function updateProfile(bio) {
  return invoke('update_profile', { bio });
}

export function chatInfo(containerTenantId) {
  return invoke('chat_info', { container_tenant_id: containerTenantId });
}

export function logout() {
  return invoke('logout', {});
}

/**
 * The program's logged-in session, which outlives a page whose web process ended: its login record
 * (as connectAndLogin answers it), or null when there is none or the shell cannot say. Never fails.
 */
export async function liveSession() {
  try {
    const record = await invoke('live_session', {});
    return record !== null && typeof record === 'object' && Number.isSafeInteger(record.account_id) ? record : null;
  } catch {
    return null;
  }
}

// --- Remembered login ---------------------------------------------------------------------

/** A parsed remembered login when its four fields are all texts; anything else is null. */
export function parseSavedLogin(text) {
  if (text === null || text === undefined || text === '') return null;
  let record;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (record === null || typeof record !== 'object' || Array.isArray(record)) return null;
  for (const key of ['login_kind', 'login', 'password', 'contour']) {
    if (typeof record[key] !== 'string') return null;
  }
  return record;
}

/** The remembered login, or null when there is none or it cannot be read. Never fails. */
export async function loadSavedLogin() {
  try {
    return parseSavedLogin(await invoke('load_login', {}));
  } catch {
    return null;
  }
}

/** Remembers `record` (keys in the order the caller built them). Failures are dropped. */
export async function saveLogin(record) {
  try {
    await invoke('save_login', { data: JSON.stringify(record) });
  } catch {
    // Not remembering is not a reason to fail a login that worked.
  }
}

/** What clearLogin answers when the shell could not be asked at all. */
export const CLEAR_LOGIN_UNANSWERED = 'оболочка не ответила на удаление сохранённого входа';

/**
 * Forgets the remembered login. Never fails: answers null once it is gone, else the text of why it
 * may not be (the shell's own, or CLEAR_LOGIN_UNANSWERED), for the caller to tell the user.
 */
export async function clearLogin() {
  try {
    await invoke('clear_login', {});
    return null;
  } catch (err) {
    return typeof err === 'string' ? err : CLEAR_LOGIN_UNANSWERED;
  }
}

// --- Updates ------------------------------------------------------------------------------

export function checkForUpdate() {
  return invoke('check_for_update', {});
}

/** On success the shell ends the process, so the promise then never settles. */
export function downloadAndInstallUpdate() {
  return invoke('download_and_install_update', {});
}

// --- Pushes -------------------------------------------------------------------------------

/**
 * The page form of one server push: {kind, ...record}, or null for a payload that carries none
 * of the known kinds (or whose record is not an object).
 */
export function flattenPush(payload) {
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return null;
  for (const kind of PUSH_KINDS) {
    if (!Object.prototype.hasOwnProperty.call(payload, kind)) continue;
    const record = payload[kind];
    if (record === null || typeof record !== 'object' || Array.isArray(record)) return null;
    const event = { kind };
    for (const [key, value] of Object.entries(record)) {
      if (key !== 'kind') event[key] = value;
    }
    return event;
  }
  return null;
}

/** Calls `handler` with each server push; resolves with the function that ends it. */
export function subscribePushes(handler) {
  return listen('push', (event) => {
    const push = flattenPush(event?.payload);
    if (push) handler(push);
  });
}

/**
 * Calls `handler` when the shell finds the logged-in session's connection gone (not by a logout);
 * resolves with the function that ends it.
 */
export function subscribeConnectionLost(handler) {
  return listen('connection-lost', () => handler());
}

// --- Media --------------------------------------------------------------------------------

// encodeURIComponent throws on a lone surrogate; a reference from the server must not break a view.
function wellFormed(text) {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

export function mediaUrl(containerTenantId, storageRef) {
  const ref = encodeURIComponent(wellFormed(String(storageRef)));
  return `${mediaBase()}m?c=${String(containerTenantId)}&r=${ref}`;
}

/** An address the audio and video players can play the stored medium from; the caller revokes it. */
export function playableUrl(containerTenantId, storageRef) {
  return playableMediaUrl(mediaUrl(containerTenantId, storageRef));
}

/** An object URL for the bytes (an array of byte values or a typed array); the caller revokes it. */
export function bytesToObjectUrl(bytes, mimeType) {
  const data = bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes ?? []);
  return URL.createObjectURL(new Blob([data], { type: mimeType }));
}

// --- What the web view does not hand the page ------------------------------------------------
//
// The desktop's web view gives a paste no picture and a drop from a file manager no file; the shell
// hands them over (docs/page-bridge.md). In a web view that does (the browser tests), the page's own
// events carry them and these are never needed.

/** The clipboard's picture as PNG bytes (a Uint8Array), or null when it holds none. */
export async function readClipboardImage() {
  const png = await invoke('read_clipboard_image', {});
  return png instanceof Uint8Array && png.length > 0 ? png : null;
}

/**
 * Calls `handler` with each drop on the window as the shell saw it: {drop, x, y, files: [{name,
 * type, size}]}, x and y in the page's CSS pixels; resolves with the function that ends it.
 */
export function subscribeFileDrops(handler) {
  return listen('files-dropped', (event) => {
    const p = event?.payload;
    if (p && Number.isInteger(p.drop) && Array.isArray(p.files)) handler(p);
  });
}

/** The `index`-th file of the drop `drop` as a File of its name and type. */
export async function readDroppedFile(drop, index, { name, type }) {
  const bytes = await invoke('read_dropped_file', { drop, index });
  return new File([bytes instanceof Uint8Array ? bytes : new Uint8Array()], String(name ?? ''), { type: String(type ?? '') });
}

// --- Chats --------------------------------------------------------------------------------

export function isDirectPeerChat(typeCode, isSelf) {
  return typeCode === 'd' && isSelf === false;
}

const CHAT_TYPE_LABELS = Object.freeze({
  d: 'Личный чат',
  g: 'Групповой чат',
  gt: 'Чат с темами',
  c: 'Канал',
});

export function chatTypeLabel(typeCode) {
  return Object.prototype.hasOwnProperty.call(CHAT_TYPE_LABELS, typeCode)
    ? CHAT_TYPE_LABELS[typeCode]
    : 'Чат';
}

// --- Disconnect marker --------------------------------------------------------------------

/** The text of a command whose answer did not come in time: it may still have been carried out. */
export const TIMEOUT_TEXT = 'истёк таймаут ожидания ответа сервера';

export function isTimeoutError(value) {
  return typeof value === 'string' && value.trim() === TIMEOUT_TEXT;
}

export function isDisconnectError(value) {
  return typeof value === 'string' && value.startsWith(DISCONNECT_PREFIX);
}

/**
 * The text behind the marker of a request the connection's end cut after it was posted: the server
 * may have carried it out, as after a time-out. A request never posted (known not sent) says
 * "соединение закрыто (запрос не отправлен)" instead.
 */
export const ANSWER_LOST_TEXT = 'соединение закрыто (ответ не придёт)';

export function isAnswerLostError(value) {
  return isDisconnectError(value) && stripDisconnectMarker(value) === ANSWER_LOST_TEXT;
}

/** The text after the marker, trimmed; an unmarked text comes back exactly as given. */
export function stripDisconnectMarker(text) {
  if (typeof text !== 'string' || !text.startsWith(DISCONNECT_PREFIX)) return text;
  return text.slice(DISCONNECT_PREFIX.length).trim();
}

// --- Layout record ------------------------------------------------------------------------

function storage() {
  return globalThis.localStorage;
}

/** The stored column layout, or null when nothing usable is stored. */
export function readLayout() {
  try {
    const raw = storage().getItem(LAYOUT_KEY);
    if (raw === null || raw === undefined || raw === '') return null;
    const record = JSON.parse(raw);
    if (record === null || typeof record !== 'object') return null;
    if (typeof record.leftRatio !== 'number' || typeof record.rightRatio !== 'number') return null;
    return {
      leftRatio: record.leftRatio,
      rightRatio: record.rightRatio,
      infoOpen: typeof record.infoOpen === 'boolean' ? record.infoOpen : false,
    };
  } catch {
    return null;
  }
}

export function writeLayout(record) {
  try {
    storage().setItem(
      LAYOUT_KEY,
      JSON.stringify({
        leftRatio: record.leftRatio,
        rightRatio: record.rightRatio,
        infoOpen: record.infoOpen,
      }),
    );
  } catch {
    // Storage disabled or full: the layout simply is not kept.
  }
}
