// The page loaded anew after its web process ended: it comes back on the program's live session
// with what the page before it kept in the program's memory (the stand-in shell of the first page
// records the writes; the second page's answers them back).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, savedLogin, useApp, waitForCalls } from '../support/app-fixture.js';
import { CHATS, MESSAGES, feed, msg, signedIn } from '../support/main-fixture.js';

const app = useApp();

const FIELD = '.composer__field';
const field = (page) => page.$eval(FIELD, (e) => e.value);
const UNSURE_NOTE = 'Ответ сервера не пришёл: сообщение могло быть доставлено. Повторная отправка сначала проверит, нет ли его уже в чате.';
const RESUMED = '[страница] загружена заново, сеанс программы продолжается: Анна Тестова';

async function open(s, title) {
  await s.page.click(`.row:has-text("${title}")`);
  await s.page.waitForSelector(`.chatview[aria-label="Чат: ${title}"]`);
}

// The store as the page's writes left it, once it holds `wanted` ({key: value}).
async function storeHolding(s, wanted) {
  const handle = await s.page.waitForFunction((w) => {
    const store = {};
    for (const { key, value } of window.__fakeShell.of('keep_page_state')) {
      if (value === null) delete store[key];
      else store[key] = value;
    }
    return Object.entries(w).every(([k, v]) => store[k] === v) ? store : null;
  }, wanted);
  return handle.jsonValue();
}

// The user's work on the first page: a draft in "Книжный клуб", in "Борис Петров" (left open) an
// uploaded file and a caption typed, and a send with no answer yet in "Походный клуб".
async function workThenEnd() {
  const s = await signedIn(app, { upload_media_chunked: { value: 4242 }, send_message: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  await open(s, 'Книжный клуб');
  await s.page.click(FIELD);
  await s.page.keyboard.type('черновик книги');
  await open(s, 'Борис Петров');
  await s.page.click('.composer__attach');
  const [chooser] = await Promise.all([s.page.waitForEvent('filechooser'), s.page.click('.attach__item:has-text("Файл")')]);
  await chooser.setFiles({ name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'отчёт.pdf');
  await s.page.click(FIELD);
  await s.page.keyboard.type('посмотри');
  await open(s, 'Походный клуб');
  await s.page.click(FIELD);
  await s.page.keyboard.type('на завтра');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  await open(s, 'Борис Петров');
  const store = await storeHolding(s, {
    'open:101': '12',
    'draft:101:13': JSON.stringify('черновик книги'),
    'draft:101:12': JSON.stringify('посмотри'),
  });
  assert.ok(store['upload:101:12'], 'the uploaded file is kept');
  assert.equal(JSON.parse(store['unsent:101'])[11]?.state, 'unsure', 'a send still running is kept as unsure');
  assert.ok(!Object.values(store).some((v) => v.includes('"pw"')), 'no password is kept');
  // The web process ends: nothing of this page's is left but what the program kept.
  await s.page.close();
  return store;
}

test('a page loaded anew comes back signed in on the chat that was open, keys in its composer, with the drafts, the upload and the send without an answer', async () => {
  const pushedMeanwhile = { ...msg(9, 'other', 'пока страницы не было'), message_id: 509 };
  for (const remembered of [true, false]) {
    const store = await workThenEnd();
    const s = await app.open({
      answers: {
        load_login: remembered ? savedLogin({ login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' }) : { value: null },
        live_session: { value: PROFILE },
        page_state: { value: store },
        list_chats: { value: CHATS },
        // The chat read anew holds what was pushed while no page listened.
        open_chat: { value: [...MESSAGES, pushedMeanwhile] },
        send_message: { value: { container_tenant_id: 11, message_id: 910, seq: 10 } },
        logout: { value: null },
      },
    });
    const what = remembered ? 'with a remembered login' : 'without one';
    await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
    assert.equal((await s.calls('connect_and_login')).length, 0, `${what}: no new login`);
    assert.ok(s.consoleLines.some((l) => l.text === RESUMED), what);
    await s.page.waitForFunction(() => document.querySelector('.bub:last-child .bub__text')?.textContent === 'пока страницы не было');
    assert.equal((await feed(s.page)).at(-1), 'пока страницы не было');
    assert.equal(await field(s.page), 'посмотри', what);
    await s.page.waitForFunction(() => document.activeElement?.classList.contains('composer__field'));
    assert.equal(await s.page.textContent('.composer__chipname'), 'отчёт.pdf', what);
    await open(s, 'Книжный клуб');
    assert.equal(await field(s.page), 'черновик книги', what);
    await open(s, 'Походный клуб');
    await s.page.waitForFunction((t) => document.querySelector('.composer__status')?.textContent === t, UNSURE_NOTE);
    assert.equal(await field(s.page), 'на завтра', what);
    // Sent again, it is looked for first (not there: it goes), as on the page that sent it.
    const opened = (await s.calls('open_chat')).length;
    await s.page.click(FIELD);
    await s.page.keyboard.press('Enter');
    await waitForCalls(s, 'send_message', 1);
    assert.equal((await s.calls('open_chat')).length, opened + 1, `${what}: the chat read before the send`);
    assert.equal((await s.calls('send_message'))[0].text, 'на завтра');

    // "Выйти" on the page loaded anew: the form shows the last login's kind and name.
    await s.page.click('.rail__btn--logout');
    await s.page.waitForSelector('form.card');
    assert.equal(await s.page.$eval('.k-field__control', (e) => e.value), 'anna', what);
    assert.equal(await s.page.$eval('#login-pass', (e) => e.value), '', what);
    await s.close();
  }
});

test('at a program\'s start (no live session) the page logs in as it always did, and an empty store opens the first chat', async () => {
  const cases = [
    // [live_session's answer, page_state's answer, logs in]
    [{ value: null }, { value: {} }, true],
    [{ error: 'неизвестная команда: live_session', status: 404 }, { value: {} }, true],
    [{ value: PROFILE }, { value: {} }, false],
    [{ value: PROFILE }, { error: 'сбой' }, false],
  ];
  for (const [live, kept, logsIn] of cases) {
    const s = await app.open({
      answers: {
        load_login: savedLogin({ login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' }),
        connect_and_login: { value: PROFILE },
        live_session: live,
        page_state: kept,
        list_chats: { value: CHATS },
        open_chat: { value: MESSAGES },
      },
    });
    const what = JSON.stringify([live, kept]);
    await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
    assert.equal((await s.calls('connect_and_login')).length, logsIn ? 1 : 0, what);
    assert.equal(await field(s.page), '', what);
    await s.close();
  }
});

// "Выйти" on the first page, its web process ended halfway: the program was told first, before the
// remembered login is forgotten and the session ends. The page ends while the shell has not yet
// answered `endsAt` ("clear_login", or "logout": the session's end held, as with a frozen server);
// the first page's store is answered back to the second.
async function leaveThenEnd(endsAt) {
  const s = await signedIn(app, { upload_media_chunked: { value: 4242 }, [endsAt]: { hold: true } });
  await open(s, 'Борис Петров');
  await s.page.click('.composer__attach');
  const [chooser] = await Promise.all([s.page.waitForEvent('filechooser'), s.page.click('.attach__item:has-text("Файл")')]);
  await chooser.setFiles({ name: 'отчёт.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'отчёт.pdf');
  await s.setAnswer('keep_page_state', { hold: true });
  await s.page.click('.rail__btn--logout');
  // The first of the page's calls after the press: the program told, or the login forgotten.
  await s.page.waitForFunction(() =>
    window.__fakeShell.of('keep_page_state').some((w) => w.key === 'leaving') || window.__fakeShell.of('clear_login').length > 0);
  assert.equal((await s.calls('clear_login')).length, 0, 'nothing is forgotten before the program holds the "Выйти"');
  assert.equal((await s.calls('logout')).length, 0, 'nor the session ended');
  await s.setAnswer('keep_page_state', { value: null });
  while ((await s.waitingCount('keep_page_state')) > 0) await s.release('keep_page_state', { value: null });
  await s.page.waitForFunction((path) => window.__fakeShell.waitingCount(path) === 1, endsAt);
  const store = await storeHolding(s, { leaving: '101' });
  assert.ok(store['upload:101:12'], 'the upload is still kept: the logout has not ended');
  await s.page.close();
  return store;
}

test('a page loaded anew halfway through "Выйти" finishes it: the login forgotten, the session ended, the login form', async () => {
  const cases = [
    // [where the first page ended, clear_login's answer on the second page, the form's error line]
    ['clear_login', { value: null }, null],
    ['logout', { error: 'не удалить сохранёнку: Permission denied; вход в ней остался' },
      'Не удалось забыть вход: не удалить сохранёнку: Permission denied; вход в ней остался'],
  ];
  for (const [endsAt, cleared, error] of cases) {
    const store = await leaveThenEnd(endsAt);
    const s = await app.open({
      answers: {
        // The remembered login and the session as they may be when the first page ended before
        // its logout reached the program: both still there.
        load_login: savedLogin({ login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' }),
        live_session: { value: PROFILE },
        connect_and_login: { value: PROFILE },
        page_state: { value: store },
        clear_login: cleared,
        logout: { value: null },
      },
    });
    const what = endsAt;
    await s.page.waitForSelector('form.card');
    assert.equal((await s.calls('connect_and_login')).length, 0, `${what}: no login`);
    assert.equal((await s.calls('live_session')).length, 0, `${what}: not back on the session`);
    assert.equal((await s.calls('clear_login')).length, 1, what);
    assert.equal((await s.calls('logout')).length, 1, what);
    assert.deepEqual(await s.page.evaluate(() => ({
      login: document.querySelector('.k-field__control').value,
      password: document.querySelector('#login-pass').value,
      remember: document.querySelector('.remember input').checked,
      error: document.querySelector('.card__error')?.textContent ?? null,
    })), { login: 'anna', password: '', remember: false, error }, what);
    // The second page's writes: the "Выйти" is over, and the account's upload is forgotten.
    await s.page.waitForFunction(() => {
      const writes = window.__fakeShell.of('keep_page_state');
      return ['leaving', 'upload:101:12'].every((key) => writes.some((w) => w.key === key && w.value === null));
    });
    assert.ok(s.consoleLines.some((l) => l.text === '[страница] загружена заново посреди выхода: выход завершается'), what);
    await s.close();
  }
});
