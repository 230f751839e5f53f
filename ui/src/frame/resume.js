// The page loaded anew after its web process ended comes back where the user was: on the program's
// live session (the shell kept it), with what the page before it kept in the program's memory
// (lib/pageState.js): the drafts, the composer's uploads, the sends without an answer, the open
// chat of each account, and the last login's kind and name (for the form after "Выйти"). At a
// program's start the store is empty and the page starts as it always did. A page loaded anew
// halfway through the user's "Выйти" does not come back on the session: the store says the user
// was leaving, and the page finishes that (AppRoot.svelte).

import { liveSession } from '../lib/api.js';
import { keepPageState, loadPageState, pageStateWritten } from '../lib/pageState.js';
import { restoreKept } from '../main/kept.js';

const OPEN_PREFIX = 'open:';
const LAST_LOGIN = 'login';
const LEAVING = 'leaving';

// Per account, the chat that was open when the page before this one ended; taken once.
const restoredChats = new Map();

/**
 * Takes in what the page before this one kept and asks for the program's live session. Answers
 * {profile, lastLogin, leaving}: the session's login record (null when there is none: no session,
 * or a program's start, or a "Выйти" under way), the last login's {login_kind, login} (null when
 * none is kept), and the account whose "Выйти" the page before this one had begun (null when none).
 */
export async function resume() {
  const all = await loadPageState();
  restoreKept(all);
  for (const [key, text] of Object.entries(all)) {
    const id = Number(text);
    if (key.startsWith(OPEN_PREFIX) && Number.isSafeInteger(id)) restoredChats.set(key.slice(OPEN_PREFIX.length), id);
  }
  let lastLogin = null;
  try {
    const record = JSON.parse(all[LAST_LOGIN] ?? 'null');
    if (typeof record?.login_kind === 'string' && typeof record?.login === 'string') {
      lastLogin = { login_kind: record.login_kind, login: record.login };
    }
  } catch {
    // Not this page's: none.
  }
  const leaving = Number(all[LEAVING] ?? NaN);
  if (Number.isSafeInteger(leaving)) return { profile: null, lastLogin, leaving };
  return { profile: await liveSession(), lastLogin, leaving: null };
}

/**
 * The user's own "Выйти" has begun on the account's screen: kept in the program's memory before
 * anything of it is done, so that a page loaded anew halfway through it (its web process ended)
 * finishes it instead of coming back on the session. Resolves once the program has answered the
 * write (a write it refused is said on the console, and the logout goes on).
 */
export async function keepLeaving(accountId) {
  keepPageState(LEAVING, String(accountId));
  await pageStateWritten();
}

/** The "Выйти" kept by keepLeaving is over: the session has ended. */
export function leavingDone() {
  keepPageState(LEAVING, null);
}

/** The chat open on the account's screen, for a page loaded anew; null when none is. */
export function keepOpenChat(accountId, chatId) {
  keepPageState(`${OPEN_PREFIX}${accountId}`, chatId === null || chatId === undefined ? null : String(chatId));
}

/** The chat that was open on the account's screen when the page before this one ended, once. */
export function takeRestoredChat(accountId) {
  const key = String(accountId);
  const id = restoredChats.get(key) ?? null;
  restoredChats.delete(key);
  return id;
}

/** The last login's kind and name (never its password), for the form after "Выйти". */
export function keepLastLogin(record) {
  keepPageState(LAST_LOGIN, record ? JSON.stringify({ login_kind: record.login_kind, login: record.login }) : null);
}
