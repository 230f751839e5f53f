// The side panels' rules as plain functions: the user search with its pause and its stale answers,
// the group title and the join number, what the chat-information panel shows of a chat and its
// shared media, and when the own profile text counts as changed. The panels only render them.

import { chatTypeLabel } from '../lib/api.js';
import { asList, errorOutcome } from './chats.js';
import { fileLabel } from './media.js';

export const SEARCH_PAUSE_MS = 300;
export const SEARCH_MIN_CHARS = 2;
export const TITLE_MAX = 80;
export const DOWNLOAD_URL_MS = 10_000;

export const GROUP_KINDS = Object.freeze([
  Object.freeze({ label: 'Чат', kind: 'g' }),
  Object.freeze({ label: 'Чат с темами', kind: 'gt' }),
  Object.freeze({ label: 'Канал', kind: 'c' }),
]);

export const FALLBACK = Object.freeze({
  search: 'Ошибка поиска.',
  start: 'Не удалось открыть чат.',
  create: 'Не удалось создать группу.',
  join: 'Не удалось вступить.',
  profile: 'Не удалось обратиться к серверу.',
});

// --- New chat -----------------------------------------------------------------------------

/**
 * The user search of the new-chat panel. Every edit of the field goes to `edit`; a trimmed text of
 * at least two characters is sent to `find` once the field has rested for 300 ms. `onChange` gets
 * the whole state {touched, searching, results, error} after each change, `onDisconnect` a lost
 * connection. An answer (or failure) for a text that is no longer the field's is dropped, and the
 * end of an older request leaves the searching flag to the search that replaced it.
 * `schedule`/`cancel` are the timer functions (the page's own unless a test gives its clock).
 */
export function createUserSearch({ find, onChange, onDisconnect, schedule = setTimeout, cancel = clearTimeout }) {
  const state = { touched: false, searching: false, results: [], error: '' };
  let text = '';
  let timer = null;
  let newest = 0;
  let ended = false;

  const emit = () => onChange?.({ ...state });

  async function run(query) {
    timer = null;
    const call = ++newest;
    const current = () => !ended && query === text.trim();
    try {
      const answer = await find(query);
      if (current()) state.results = asList(answer);
    } catch (error) {
      const outcome = errorOutcome(error, FALLBACK.search);
      if (outcome.disconnected) {
        if (!ended) onDisconnect?.();
      } else if (current()) {
        state.error = outcome.text;
      }
    } finally {
      if (!ended) {
        if (call === newest && timer === null) state.searching = false;
        emit();
      }
    }
  }

  return {
    edit(value) {
      if (ended) return;
      text = String(value ?? '');
      state.touched = true;
      state.error = '';
      if (timer !== null) cancel(timer);
      timer = null;
      const query = text.trim();
      if (query.length < SEARCH_MIN_CHARS) {
        state.results = [];
        state.searching = false;
        // A request still running for an earlier text no longer speaks for the field.
        newest += 1;
      } else {
        state.searching = true;
        timer = schedule(() => run(query), SEARCH_PAUSE_MS);
      }
      emit();
    },
    /** Ends the search for good: no timer left behind, nothing reported any more. */
    dispose() {
      ended = true;
      if (timer !== null) cancel(timer);
      timer = null;
    },
  };
}

/** What the results area shows: "searching", "hint", "none" or "list". */
export function resultsView({ searching, touched, text, results }) {
  if (searching) return 'searching';
  if (!touched || String(text ?? '').trim().length < SEARCH_MIN_CHARS) return 'hint';
  return asList(results).length === 0 ? 'none' : 'list';
}

/** The title a group is created with, or null when there is nothing but blanks. */
export function groupTitle(text) {
  const title = String(text ?? '').trim();
  return title === '' ? null : title;
}

/**
 * The group number of the join field: an optional sign and the leading digits of the trimmed
 * text, whatever follows them. Null when there are no digits, when the number is 0 or below, and
 * when it is beyond the integers a page number holds exactly (it would name another group).
 */
export function parseJoinId(text) {
  const match = /^[+-]?\d+/.exec(String(text ?? '').trim());
  if (!match) return null;
  const id = Number(match[0]);
  return Number.isSafeInteger(id) && id > 0 ? id : null;
}

// --- Chat information ---------------------------------------------------------------------

export const MEDIA_TABS = Object.freeze([
  Object.freeze({ id: 'media', label: 'Медиа', kinds: ['image'], empty: 'Общих фото пока нет.' }),
  Object.freeze({ id: 'files', label: 'Файлы', kinds: ['document'], empty: 'Общих файлов пока нет.' }),
  Object.freeze({ id: 'links', label: 'Ссылки', kinds: [], empty: 'Ссылок в переписке пока нет.' }),
  Object.freeze({ id: 'voice', label: 'Голос', kinds: ['voice', 'audio'], empty: 'Голосовых и аудио пока нет.' }),
]);

/** The head's second line: "Избранное", "@nickname" of the peer, or the chat's kind. */
export function infoSubtitle(info) {
  if (info.is_self) return 'Избранное';
  const nickname = info.peer?.nickname;
  if (nickname) return `@${nickname}`;
  return chatTypeLabel(info.type_code);
}

/** Which about section a chat gets: "self" (own notes), "peer" or "members". */
export function aboutKind(info) {
  if (info.is_self) return 'self';
  return info.peer ? 'peer' : 'members';
}

export function memberName(member) {
  return member.display_name ? member.display_name : '(без имени)';
}

/** The member's role as the server names it, else "Владелец" or "Участник". */
export function roleLabel(member) {
  if (member.role !== null && member.role !== undefined) return member.role;
  return member.is_owner ? 'Владелец' : 'Участник';
}

/** The attachments of one tab, in the order they came. */
export function tabItems(attachments, tabId) {
  const tab = MEDIA_TABS.find((t) => t.id === tabId);
  if (!tab) return [];
  return asList(attachments).filter((att) => tab.kinds.includes(att.media_kind));
}

/** {media, files, links, voice}: how many attachments each tab shows. */
export function tabCounts(attachments) {
  return Object.fromEntries(MEDIA_TABS.map((tab) => [tab.id, tabItems(attachments, tab.id).length]));
}

/**
 * The key of an attachment in a list: attachment ids are unique only within their message, and one
 * message may repeat an attachment, so the message, the attachment and the place are taken together.
 */
export function attachmentKey(att, index) {
  return `${att.message_id}:${att.attachment_id}:${index}`;
}

/**
 * The key of a user or member row: the tenant, with its place, so that a list from the server that
 * names someone twice shows both rows instead of stopping the panel.
 */
export function rowKey(card, index) {
  return `${card.tenant_id}:${index}`;
}

/** The reference a picture tile loads: the small picture when there is one. */
export function tileRef(att) {
  return att.mini_ref || att.full_ref;
}

/** The name a downloaded file is saved under. */
export function downloadName(att) {
  return fileLabel(att.filename, 'файл');
}

// --- Own profile --------------------------------------------------------------------------

/** The card of the profile panel: the loaded profile's name, colour and nickname, else the login's. */
export function profileCard(loaded, login) {
  return {
    name: loaded?.display_name || login?.display_name || '',
    colorId: loaded?.tenant_id ?? login?.tenant_id ?? 0,
    nickname: loaded?.nickname || '',
  };
}

/** Whether the typed "О себе" differs from the saved one; blanks around either do not count. */
export function bioChanged(text, saved) {
  return String(text ?? '').trim() !== String(saved ?? '').trim();
}

/** The profile panel shows a failure's text as it came, the marker of a lost connection included. */
export function profileError(error) {
  return typeof error === 'string' && error !== '' ? error : FALLBACK.profile;
}
