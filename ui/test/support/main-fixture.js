// The main screen's browser tests: a logged-in page with chats and messages from the stand-in
// shell, and readers of what the screen shows.
import assert from 'node:assert/strict';
import { PROFILE, savedLogin } from './app-fixture.js';

const REMEMBERED = { login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' };
export const LAYOUT_KEY = 'korvenna.layout.v1';
// 09:05 in Moscow, the browser's zone.
export const AT_0905 = Date.UTC(2025, 0, 15, 6, 5);

export const chat = (id, title, type, fields = {}) => ({
  container_tenant_id: id,
  title,
  snippet: `последнее в ${title}`,
  unread: 0,
  timestamp_ms: AT_0905,
  muted: false,
  is_self: false,
  type_code: type,
  ...fields,
});

export const CHATS = [
  chat(11, 'Походный клуб', 'g', { unread: 3 }),
  chat(12, 'Борис Петров', 'd', { snippet: '', timestamp_ms: 0 }),
  chat(13, 'Книжный клуб', 'gt', { unread: 1 }),
  chat(14, 'Новости клуба', 'c'),
  chat(15, 'Избранное', 'd', { is_self: true }),
];

export const msg = (seq, author, text) => ({
  message_id: 500 + seq,
  seq,
  author_id: author === 'me' ? PROFILE.tenant_id : 303,
  author_name: author === 'me' ? PROFILE.display_name : 'Вера Ким',
  text,
  timestamp_ms: AT_0905,
  reply_to: null,
  reply_preview: null,
  reactions: [],
  attachments: [],
});

export const MESSAGES = [msg(4, 'me', 'Всем привет'), msg(5, 'other', 'Я возьму палатку'), msg(7, 'me', 'Отлично')];

/** A chat_info answer for a group. */
export const info = (id, title) => ({
  value: { container_tenant_id: id, title, type_code: 'g', is_self: false, peer: null, members: [] },
});

export const appendedPush = (id, seq, text, author = 303) => ({
  MessageAppended: {
    container_tenant_id: id,
    message_id: 900 + seq,
    seq,
    author_id: author,
    author_name: 'Вера Ким',
    text,
    timestamp_ms: 1,
    reply_to: null,
    reply_preview: null,
    attachments: [],
  },
});

/** Logged in by the remembered login, with the main screen up; `media` as the stand-in shell takes it. */
export async function signedIn(app, answers = {}, { clock = false, layout = null, media = {} } = {}) {
  const storage = layout ? { [LAYOUT_KEY]: JSON.stringify(layout) } : {};
  const s = await app.open({
    clock,
    storage,
    media,
    answers: {
      load_login: savedLogin(REMEMBERED),
      connect_and_login: { value: PROFILE },
      list_chats: { value: CHATS },
      open_chat: { value: MESSAGES },
      ...answers,
    },
  });
  await s.page.waitForSelector('.screen .rail');
  return s;
}

export const rows = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.row')].map((r) => ({
      title: r.querySelector('.row__title').textContent,
      time: r.querySelector('.row__time')?.textContent ?? null,
      snippet: r.querySelector('.row__snippet').textContent,
      badge: r.querySelector('.row__badge')?.textContent ?? null,
      badgeLabel: r.querySelector('.row__badge')?.getAttribute('aria-label') ?? null,
      active: r.classList.contains('row--active'),
    })),
  );

export const titles = async (page) => (await rows(page)).map((r) => r.title);
export const feed = (page) => page.evaluate(() => [...document.querySelectorAll('.bub__text')].map((e) => e.textContent));

// The side columns' widths as the page writes them (each ratio, as "24.000%", never under its
// column's floor of 19.5rem) and the grid's tracks: the right column, given as null where it is not shown,
// makes a third.
export async function assertColumns(page, left, right, what) {
  const actual = await page.evaluate(() => {
    const c = document.querySelector('.cols');
    return {
      left: c.style.getPropertyValue('--cols-left'),
      right: c.style.getPropertyValue('--cols-right'),
      tracks: getComputedStyle(c).gridTemplateColumns.split(' ').length,
    };
  });
  const expected = {
    left: `max(${left}, 19.5rem)`,
    right: right === null ? actual.right : `max(${right}, 19.5rem)`,
    tracks: right === null ? 2 : 3,
  };
  assert.deepEqual(actual, expected, what ?? `${left} ${right}`);
}

/** Stops the installed clock (of every page in the browser context), so that only runFor moves it. */
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 1000);
}

export const rowLocator = (page, title) => page.locator('.row', { has: page.locator('.row__title', { hasText: title }) });
