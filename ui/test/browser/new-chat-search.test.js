import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { pauseClock, signedIn as signedInTo } from '../support/main-fixture.js';

// Apart from the other panel tests: a paused clock holds every page of the browser context.
const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

const SEARCH = '.search__input';
const BORIS = { tenant_id: 2, account_id: 12, display_name: 'Борис Петров', nickname: 'boris' };
const BORIS_K = { tenant_id: 4, account_id: 14, display_name: 'Борислав Кирин', nickname: '' };
const VERA = { tenant_id: 3, account_id: 13, display_name: 'Вера Ким', nickname: 'vera' };

async function searchPanel(answers) {
  const s = await signedIn({ open_chat: { value: [] }, ...answers }, { clock: true });
  await waitForCalls(s, 'open_chat', 1);
  await s.page.click('.rail__btn[aria-label="Новый чат"]');
  await s.page.waitForSelector('.newchat');
  await pauseClock(s.page);
  return s;
}

const hint = (page) => page.textContent('.results__hint');
const users = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.user')].map((u) => [
      u.querySelector('.user__name').textContent,
      u.querySelector('.user__nick')?.textContent ?? null,
    ]),
  );

test('one character shows the hint and sends nothing; a second sends find_users 300 ms after the last key', async () => {
  const s = await searchPanel({ find_users: [{ value: [BORIS, BORIS_K] }, { value: [] }, { value: [VERA, VERA] }] });
  await s.page.type(SEARCH, 'Б');
  assert.equal(await hint(s.page), 'Введите имя или никнейм собеседника (минимум 2 символа).');
  await s.page.clock.runFor(2000);
  assert.equal((await s.calls('find_users')).length, 0, 'one character sends nothing');

  await s.page.type(SEARCH, 'о');
  assert.equal(await hint(s.page), 'Ищу…');
  await s.page.clock.runFor(200);
  await s.page.type(SEARCH, 'р ');
  await s.page.clock.runFor(299);
  assert.equal((await s.calls('find_users')).length, 0, 'the pause starts again with each key');
  await s.page.clock.runFor(1);
  await waitForCalls(s, 'find_users', 1);
  assert.deepEqual(await s.calls('find_users'), [{ query: 'Бор' }]);
  await s.page.waitForSelector('.user');
  assert.deepEqual(await users(s.page), [
    ['Борис Петров', '@boris'],
    ['Борислав Кирин', null],
  ]);
  await s.page.clock.runFor(2000);
  assert.equal((await s.calls('find_users')).length, 1, 'one request for the pause');

  await s.page.type(SEARCH, 'ъ');
  await s.page.clock.runFor(300);
  await s.page.waitForSelector('.results__hint:has-text("Никого не нашлось.")');
  assert.deepEqual((await s.calls('find_users')).map((c) => c.query), ['Бор', 'Бор ъ']);

  // An answer that names someone twice shows both.
  await s.page.fill(SEARCH, 'Вера');
  await s.page.clock.runFor(300);
  await s.page.waitForSelector('.user');
  assert.deepEqual(await users(s.page), [['Вера Ким', '@vera'], ['Вера Ким', '@vera']]);
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('a late answer for an earlier text is not shown; the panel starts a chat once and opens it', async () => {
  const s = await searchPanel({
    find_users: [{ hold: true }, { value: [VERA] }],
    start_chat: { hold: true },
  });
  await s.page.type(SEARCH, 'ве');
  await s.page.clock.runFor(300);
  await waitForCalls(s, 'find_users', 1);
  await s.page.type(SEARCH, 'р');
  assert.equal(await hint(s.page), 'Ищу…');
  await s.page.clock.runFor(300);
  await waitForCalls(s, 'find_users', 2);
  await s.page.waitForSelector('.user');
  // The answer for "ве" comes after the one for "вер": it is dropped.
  await s.release('find_users', { value: [BORIS, BORIS_K] });
  // Nothing to wait for but the answer's way through the page, which takes no timer.
  await settled(s.page, { frames: false });
  assert.deepEqual((await s.calls('find_users')).map((c) => c.query), ['ве', 'вер']);
  assert.deepEqual(await users(s.page), [['Вера Ким', '@vera']]);

  await s.page.click('.user');
  await waitForCalls(s, 'start_chat', 1);
  assert.equal(await s.page.isDisabled('.user'), true, 'the results wait while a chat is started');
  await s.page.click('.user', { force: true });
  assert.deepEqual(await s.calls('start_chat'), [{ with_tenant_id: 3 }]);
  await s.release('start_chat', { value: 13 });
  await s.page.waitForFunction(() => window.__fakeShell.of('open_chat').some((c) => c.container_tenant_id === 13));
  await s.page.waitForSelector('.chatlist');
  assert.equal(await s.page.getAttribute('.rail__btn[aria-label="Чаты"]', 'aria-current'), 'page');
  await s.close();
});

test('search failures: the server text, the fallback, the banner for a lost connection; the field keeps its text', async () => {
  const cases = [
    [{ find_users: { error: 'сервер отклонил запрос [bad_request]: пусто' } }, 'сервер отклонил запрос [bad_request]: пусто'],
    [{ find_users: { network: true } }, 'Ошибка поиска.'],
    [{ find_users: { value: [BORIS] }, start_chat: { network: true } }, 'Не удалось открыть чат.'],
    [{ find_users: { value: [BORIS] }, start_chat: { error: 'сервер отклонил запрос [not_found]: нет' } }, 'сервер отклонил запрос [not_found]: нет'],
    [{ find_users: { error: 'KNET_DISCONNECTED: соединение закрыто' } }, null],
    [{ find_users: { value: [BORIS] }, start_chat: { error: 'KNET_DISCONNECTED: соединение закрыто' } }, null],
  ];
  for (const [answers, shown] of cases) {
    const what = JSON.stringify(answers);
    const s = await searchPanel(answers);
    await s.page.type(SEARCH, 'бор');
    await s.page.clock.runFor(300);
    await waitForCalls(s, 'find_users', 1);
    if (answers.start_chat) {
      await s.page.waitForSelector('.user');
      await s.page.click('.user');
      await waitForCalls(s, 'start_chat', 1);
    }
    if (shown === null) {
      await s.page.waitForSelector('.banner');
      assert.equal(await s.page.locator('.newchat__error').count(), 0, what);
    } else {
      await s.page.waitForSelector('.newchat__error');
      assert.equal(await s.page.textContent('.newchat__error[role="alert"]'), shown, what);
      assert.equal(await s.page.locator('.banner').count(), 0, what);
      // The next key empties the line.
      await s.page.press(SEARCH, 'End');
      await s.page.type(SEARCH, 'и');
      assert.equal(await s.page.locator('.newchat__error').count(), 0, what);
    }
    assert.match(await s.page.inputValue(SEARCH), /^бор/, what);
    await s.close();
  }
});
