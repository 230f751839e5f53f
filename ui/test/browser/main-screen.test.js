import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { openMenu } from '../support/chat-fixture.js';
import {
  CHATS,
  MESSAGES,
  appendedPush,
  assertColumns,
  chat,
  feed,
  info,
  msg,
  rowLocator,
  rows,
  signedIn as signedInTo,
  titles,
} from '../support/main-fixture.js';

const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

test('first start: the first chat opens and is marked read up to its last seq; the rows as the server sent them', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForFunction(() => !document.querySelector('.chatlist__hint'));
  assert.deepEqual(await s.calls('open_chat'), [{ container_tenant_id: 11, limit: 100 }]);
  assert.deepEqual(await s.calls('mark_read'), [{ container_tenant_id: 11, up_to_seq: 7 }]);
  await s.page.waitForFunction(() => !document.querySelector('.row--active .row__badge'));
  assert.deepEqual(await rows(s.page), [
    { title: 'Походный клуб', time: '09:05', snippet: 'последнее в Походный клуб', badge: null, badgeLabel: null, active: true },
    { title: 'Борис Петров', time: null, snippet: 'Нет сообщений', badge: null, badgeLabel: null, active: false },
    { title: 'Книжный клуб', time: '09:05', snippet: 'последнее в Книжный клуб', badge: '1', badgeLabel: '1 непрочитанных', active: false },
    { title: 'Новости клуба', time: '09:05', snippet: 'последнее в Новости клуба', badge: null, badgeLabel: null, active: false },
    { title: 'Избранное', time: '09:05', snippet: 'последнее в Избранное', badge: null, badgeLabel: null, active: false },
  ]);
  assert.deepEqual(await feed(s.page), ['Всем привет', 'Я возьму палатку', 'Отлично']);
  assert.equal(await s.page.textContent('.chatlist__title'), 'Чаты');
  assert.equal(await s.page.getAttribute('.chatlist__new', 'aria-label'), 'Новый чат');
  assert.equal(await s.page.getAttribute('.chatlist__new', 'title'), 'Новый чат');
  assert.equal(await s.page.getAttribute('.chatlist__input', 'placeholder'), 'Поиск по чатам');
  assert.equal(await s.page.getAttribute('.chatlist__input', 'aria-label'), 'Поиск по чатам');
  assert.equal(await s.page.getAttribute('.chatlist__input', 'type'), 'search');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('an empty first chat sends no mark_read and keeps its unread count; no chats shows both hints', async () => {
  const s = await signedIn({ open_chat: { value: [] } });
  await s.page.waitForSelector('.chatview__hint:has-text("Сообщений пока нет. Напишите первое.")');
  assert.equal((await s.calls('mark_read')).length, 0);
  assert.equal((await rows(s.page))[0].badge, '3');
  await s.close();

  const none = await signedIn({ list_chats: { value: [] } });
  await none.page.waitForSelector('.chatlist__hint:has-text("Чатов пока нет. Начните «Новый чат».")');
  assert.equal(await none.page.textContent('.contentcol__hint'), 'Выберите чат слева или начните «Новый чат».');
  assert.equal((await none.calls('open_chat')).length, 0);
  await none.close();
});

test('the loading hint shows while the first list load runs, then the rows', async () => {
  const s = await signedIn({ list_chats: { hold: true } });
  await waitForCalls(s, 'list_chats', 1);
  assert.equal(await s.page.textContent('.chatlist__hint'), 'Загрузка чатов…');
  assert.equal(await s.page.textContent('.contentcol__hint'), 'Выберите чат слева или начните «Новый чат».');
  await s.release('list_chats', { value: CHATS });
  await s.page.waitForSelector('.row');
  assert.equal((await titles(s.page)).length, 5);
  await s.close();
});

test('opening chats: the open one again reloads into the same view; a new one gets a fresh view', async () => {
  const s = await signedIn({ open_chat: [{ value: MESSAGES }, { value: [...MESSAGES, msg(8, 'other', 'ещё')] }, { value: [] }] });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.evaluate(() => (document.querySelector('.chatview').dataset.kept = 'yes'));
  await rowLocator(s.page, 'Походный клуб').click();
  await waitForCalls(s, 'mark_read', 2);
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 4);
  assert.equal(await s.page.getAttribute('.chatview', 'data-kept'), 'yes', 'the view of the open chat is kept');
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 11, up_to_seq: 8 });

  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"]');
  assert.equal(await s.page.getAttribute('.chatview', 'data-kept'), null, 'another chat gets a new view');
  assert.deepEqual((await s.calls('open_chat')).map((c) => c.container_tenant_id), [11, 11, 13]);
  // The empty chat is not marked read and keeps its badge.
  await s.page.waitForSelector('.chatview__hint');
  assert.equal((await s.calls('mark_read')).length, 2);
  assert.equal((await rows(s.page))[2].badge, '1');
  await s.close();
});

test('with the information panel open, chat_info goes before open_chat, on the first start and on each open', async () => {
  const s = await signedIn(
    { chat_info: [info(11, 'Походный клуб'), info(13, 'Книжный клуб')] },
    { layout: { leftRatio: 0.3, rightRatio: 0.2, infoOpen: true } },
  );
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.info__name:has-text("Походный клуб")');
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForSelector('.info__name:has-text("Книжный клуб")');
  const order = (await s.allCalls()).filter((p) => p === 'chat_info' || p === 'open_chat');
  assert.deepEqual(order, ['chat_info', 'open_chat', 'chat_info', 'open_chat']);
  assert.deepEqual((await s.calls('chat_info')).map((c) => c.container_tenant_id), [11, 13]);
  // The stored layout gave the columns and the panel.
  await assertColumns(s.page, '30.000%', '20.000%');
  assert.equal(await s.page.getAttribute('.info', 'aria-label'), 'Информация о чате');
  // Closing the panel removes the right column and its splitter.
  await s.page.click('.info__close');
  await s.page.waitForSelector('.info', { state: 'detached' });
  await assertColumns(s.page, '30.000%', null);
  assert.equal(await s.page.locator('.resize--right').count(), 0);
  await s.close();
});

test('late answers for a chat opened before the one now open change nothing', async () => {
  const s = await signedIn(
    { open_chat: [{ value: MESSAGES }, { hold: true }], chat_info: [info(11, 'Походный клуб'), { hold: true }] },
    { layout: { leftRatio: 0.24, rightRatio: 0.22, infoOpen: true } },
  );
  await waitForCalls(s, 'mark_read', 1);
  for (const title of ['Борис Петров', 'Новости клуба', 'Книжный клуб']) await rowLocator(s.page, title).click();
  await waitForCalls(s, 'open_chat', 4);
  await waitForCalls(s, 'chat_info', 4);
  // The answers for the two chats passed over: a list and its information, then failures.
  await s.release('open_chat', { value: [msg(1, 'other', 'из чата Бориса')] });
  await s.release('chat_info', info(12, 'Борис Петров'));
  await s.release('open_chat', { error: 'KNET_DISCONNECTED: поздно' });
  await s.release('chat_info', { error: 'KNET_DISCONNECTED: поздно' });
  await settled(s.page);
  assert.equal(await s.page.textContent('.chatview__title'), 'Книжный клуб');
  assert.equal(await s.page.textContent('.chatview__hint'), 'Загрузка сообщений…', 'still loading the open chat');
  assert.equal(await s.page.textContent('.info__hint'), 'Загрузка…');
  assert.equal(await s.page.locator('.banner').count(), 0);
  assert.equal((await s.calls('mark_read')).length, 1, 'the chat passed over is not marked read');

  await s.release('chat_info', info(13, 'Книжный клуб'));
  await s.release('open_chat', { value: [msg(2, 'other', 'про книгу')] });
  await s.page.waitForSelector('.info__name:has-text("Книжный клуб")');
  await waitForCalls(s, 'mark_read', 2);
  await s.page.waitForSelector('.bub__text');
  assert.deepEqual(await feed(s.page), ['про книгу']);
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 13, up_to_seq: 2 });
  await s.close();
});

test('answers that come after "Выйти" (a chat\'s open, a send) are let go without a page error', async () => {
  const cases = [
    // [what is on its way when the user logs out, how it is started, what then arrives]
    ['the first chat\'s open', { open_chat: { hold: true } }, null, (s) => s.release('open_chat', { value: MESSAGES })],
    [
      'a send',
      { send_message: { hold: true } },
      async (s) => {
        await s.page.click('.composer__field');
        await s.page.keyboard.type('уже в пути');
        await s.page.keyboard.press('Enter');
        await waitForCalls(s, 'send_message', 1);
      },
      (s) => s.release('send_message', { value: { container_tenant_id: 11, message_id: 908, seq: 8 } }),
    ],
  ];
  for (const [what, answers, start, arrive] of cases) {
    const s = await signedIn({ logout: { value: null }, ...answers });
    await waitForCalls(s, 'open_chat', 1);
    if (start) {
      await waitForCalls(s, 'mark_read', 1);
      await start(s);
    }
    await s.page.click('.rail__btn[aria-label="Выйти"]');
    await s.page.waitForSelector('form.card');
    await arrive(s);
    await settled(s.page);
    assert.deepEqual(s.pageErrors, [], what);
    assert.equal(await s.page.locator('.screen').count(), 0, `${what}: the login screen stays`);
    await s.close();
  }
});

test('leaving: the open chat closes and leaves the list; another chat just leaves the list', async () => {
  const s = await signedIn({ leave_group: { value: 0 } });
  await waitForCalls(s, 'mark_read', 1);
  await rowLocator(s.page, 'Новости клуба').click({ button: 'right' });
  await s.page.click('.menu__item:has-text("Покинуть")');
  await s.page.waitForFunction(() => document.querySelectorAll('.row').length === 4);
  assert.equal(await s.page.textContent('.chatview__title'), 'Походный клуб');

  await rowLocator(s.page, 'Походный клуб').click({ button: 'right' });
  await s.page.click('.menu__item:has-text("Покинуть")');
  await s.page.waitForSelector('.contentcol__hint');
  assert.equal(await s.page.textContent('.contentcol__hint'), 'Выберите чат слева или начните «Новый чат».');
  assert.deepEqual(await titles(s.page), ['Борис Петров', 'Книжный клуб', 'Избранное']);
  assert.deepEqual(await s.calls('leave_group'), [{ container_tenant_id: 14 }, { container_tenant_id: 11 }]);
  assert.equal(await s.page.locator('.chatview').count(), 0);
  await s.close();
});

test('failures: the text in the error line, a lost connection the banner without it; "Войти заново" logs in again even if logout fails', async () => {
  const s = await signedIn({
    leave_group: [{ error: 'сервер отклонил запрос [forbidden]: нет доступа к чату' }, { network: true }, { error: 'KNET_DISCONNECTED: отказ транспорта: сброс' }],
    logout: { error: 'KNET_DISCONNECTED: закрыто' },
  });
  await waitForCalls(s, 'mark_read', 1);
  const leave = async () => {
    await rowLocator(s.page, 'Новости клуба').click({ button: 'right' });
    await s.page.click('.menu__item:has-text("Покинуть")');
  };
  await leave();
  await s.page.waitForSelector('.contentcol__error');
  assert.equal(await s.page.textContent('.contentcol__error'), 'сервер отклонил запрос [forbidden]: нет доступа к чату');
  assert.equal(await s.page.getAttribute('.contentcol__error', 'role'), 'alert');
  await leave();
  await s.page.waitForFunction(() => document.querySelector('.contentcol__error')?.textContent === 'Ошибка обращения к серверу.');
  assert.equal(await s.page.locator('.banner').count(), 0);
  await leave();
  await s.page.waitForSelector('.banner');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0, 'the error line is cleared');
  assert.equal(await s.page.textContent('.banner__text'), 'Соединение с сервером потеряно');
  assert.equal(await s.page.getAttribute('.banner', 'role'), 'alert');
  assert.equal((await titles(s.page)).length, 5, 'nothing was removed');
  // The screen stays usable under the banner.
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"]');
  assert.equal(await s.page.locator('.banner').count(), 1);

  await s.page.click('.banner button:has-text("Войти заново")');
  await s.page.waitForSelector('form.card');
  assert.equal((await s.calls('logout')).length, 1);
  await s.close();
});

test('the chat-list filter: trimmed, any letter case, Cyrillic, title or snippet, order kept', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.row');
  const cases = [
    ['  КЛУБ ', ['Походный клуб', 'Книжный клуб', 'Новости клуба']],
    ['   ', ['Походный клуб', 'Борис Петров', 'Книжный клуб', 'Новости клуба', 'Избранное']],
    ['борис', ['Борис Петров']],
    ['ПОСЛЕДНЕЕ В изб', ['Избранное']],
    ['нет такого', []],
  ];
  for (const [query, want] of cases) {
    await s.page.fill('.chatlist__input', query);
    assert.deepEqual(await titles(s.page), want, JSON.stringify(query));
  }
  assert.equal(await s.page.textContent('.chatlist__hint'), 'Ничего не найдено.');
  // A new snippet makes a chat match.
  await s.emit('push', appendedPush(12, 1, 'нет такого, есть'));
  await s.page.waitForFunction(() => document.querySelectorAll('.row').length === 1);
  assert.deepEqual(await titles(s.page), ['Борис Петров']);
  // Back from the new-chat panel the search starts empty.
  await s.page.click('.chatlist__new');
  await s.page.waitForSelector('.newchat');
  await s.page.click('.rail__btn[aria-label="Чаты"]');
  assert.equal(await s.page.inputValue('.chatlist__input'), '');
  assert.equal((await titles(s.page)).length, 5);
  await s.close();
});

const menuItems = (page) => page.evaluate(() => [...document.querySelectorAll('.menu [role="menuitem"]')].map((e) => e.textContent.trim()));

test('the context menu: items by chat type, backdrop, Escape; a click beside it opens nothing', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  const cases = [
    ['Походный клуб', ['Открыть', 'Покинуть']],
    ['Борис Петров', ['Открыть']],
    ['Книжный клуб', ['Открыть', 'Покинуть']],
    ['Новости клуба', ['Открыть', 'Покинуть']],
    ['Избранное', ['Открыть']],
  ];
  for (const [title, want] of cases) {
    await rowLocator(s.page, title).click({ button: 'right' });
    await s.page.waitForSelector('.menu');
    assert.deepEqual(await menuItems(s.page), want, title);
    assert.equal(await s.page.getAttribute('.menu', 'role'), 'menu');
    await s.page.keyboard.press('Escape');
    await s.page.waitForSelector('.menu', { state: 'detached' });
  }
  assert.equal(await s.page.locator('.backdrop').count(), 0);

  // A press on another row while the menu is open only closes the menu.
  await rowLocator(s.page, 'Борис Петров').click({ button: 'right' });
  const box = await rowLocator(s.page, 'Книжный клуб').boundingBox();
  await s.page.mouse.click(box.x + 20, box.y + box.height / 2);
  await s.page.waitForSelector('.menu', { state: 'detached' });
  // A secondary click on the backdrop closes it too.
  await rowLocator(s.page, 'Борис Петров').click({ button: 'right' });
  await s.page.mouse.click(box.x + 20, box.y + box.height / 2, { button: 'right' });
  await s.page.waitForSelector('.menu', { state: 'detached' });
  // Escape with nothing open does nothing.
  await s.page.keyboard.press('Escape');
  assert.equal((await s.calls('open_chat')).length, 1);

  // "Открыть" opens the menu's chat.
  await rowLocator(s.page, 'Книжный клуб').click({ button: 'right' });
  await s.page.click('.menu__item:has-text("Открыть")');
  await waitForCalls(s, 'open_chat', 2);
  assert.deepEqual((await s.calls('open_chat'))[1], { container_tenant_id: 13, limit: 100 });
  assert.equal(await s.page.locator('.menu').count(), 0);
  assert.equal((await s.calls('leave_group')).length, 0);
  await s.close();
});

test('the context menu stays inside the window at the right and bottom edges at interface scale 1.6', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click('.rail__btn[aria-label="Настройки"]');
  await s.page.$eval('.settings__range', (el) => {
    el.value = '1.6';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await s.page.click('.rail__btn[aria-label="Чаты"]');
  await s.page.waitForSelector('.row');
  const openAt = (x, y) =>
    s.page.evaluate(
      ([px, py]) =>
        new Promise((resolve) => {
          document.querySelector('.row').dispatchEvent(
            new MouseEvent('contextmenu', { clientX: px, clientY: py, bubbles: true, cancelable: true }),
          );
          const look = () => {
            const menu = document.querySelector('.menu');
            if (!menu || getComputedStyle(menu).visibility !== 'visible') return requestAnimationFrame(look);
            const r = menu.getBoundingClientRect();
            resolve({ left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, w: innerWidth, h: innerHeight });
          };
          look();
        }),
      [x, y],
    );
  const cases = [
    ['right edge', 1098, 200],
    ['bottom edge', 200, 758],
    ['bottom right corner', 1099, 759],
    ['top left corner', 0, 0],
  ];
  for (const [what, x, y] of cases) {
    const m = await openAt(x, y);
    // The fixed 180 x 96 would not hold this menu at this scale.
    assert.ok(m.width > 180 && m.height > 96, `${what}: the menu is larger than the fixed allowance: ${JSON.stringify(m)}`);
    assert.ok(m.left >= 4 && m.top >= 4, `${what}: ${JSON.stringify(m)}`);
    assert.ok(m.right <= m.w - 4 + 0.5 && m.bottom <= m.h - 4 + 0.5, `${what}: ${JSON.stringify(m)}`);
    if (x > 600) assert.ok(Math.abs(m.right - (m.w - 4)) < 1, `${what}: ends 4 px inside the right edge`);
    if (y > 600) assert.ok(Math.abs(m.bottom - (m.h - 4)) < 1, `${what}: ends 4 px inside the bottom edge`);
    await s.page.keyboard.press('Escape');
    await s.page.waitForSelector('.menu', { state: 'detached' });
  }
  await s.close();
});

test('splitters: arrow keys move by 0.02 and stop at the range ends, the right one mirrored; aria values', async () => {
  const s = await signedIn({}, { layout: { leftRatio: 0.3, rightRatio: 0.2, infoOpen: true } });
  await waitForCalls(s, 'mark_read', 1);
  const left = '.resize--left';
  const right = '.resize--right';
  await s.page.waitForSelector(right);
  const aria = (sel) =>
    s.page.$eval(sel, (e) => [e.getAttribute('role'), e.getAttribute('aria-orientation'), e.getAttribute('aria-label'),
      e.getAttribute('aria-valuemin'), e.getAttribute('aria-valuemax'), e.getAttribute('aria-valuenow')]);
  assert.deepEqual(await aria(left), ['separator', 'vertical', 'Изменить ширину списка чатов', '16', '35', '30']);
  assert.deepEqual(await aria(right), ['separator', 'vertical', 'Изменить ширину панели информации', '16', '30', '20']);

  const steps = [
    [left, 'ArrowRight', '32.000%', '20.000%'],
    [left, 'ArrowRight', '34.000%', '20.000%'],
    [left, 'ArrowRight', '35.000%', '20.000%'],
    [left, 'ArrowRight', '35.000%', '20.000%'],
    [left, 'ArrowLeft', '33.000%', '20.000%'],
    [right, 'ArrowLeft', '33.000%', '22.000%'],
    [right, 'ArrowRight', '33.000%', '20.000%'],
    [right, 'ArrowRight', '33.000%', '18.000%'],
    [right, 'ArrowRight', '33.000%', '16.000%'],
    [right, 'ArrowRight', '33.000%', '16.000%'],
  ];
  for (const [sel, key, l, r] of steps) {
    await s.page.focus(sel);
    await s.page.keyboard.press(key);
    await assertColumns(s.page, l, r, `${sel} ${key}`);
  }
  // Each handle sits on its column's border, the right one on the floor that outweighs 16 %.
  const borders = await s.page.evaluate(() => {
    const mid = (sel) => {
      const r = document.querySelector(sel).getBoundingClientRect();
      return r.left + r.width / 2;
    };
    return [mid('.resize--left') - document.querySelector('.panelcol').getBoundingClientRect().right,
      mid('.resize--right') - document.querySelector('.info').getBoundingClientRect().left];
  });
  for (const gap of borders) assert.ok(Math.abs(gap) <= 1, `handle ${gap}px off its border`);
  assert.equal((await aria(left))[5], '33');
  // Other keys are left to the page.
  await s.page.focus(left);
  await s.page.keyboard.press('ArrowUp');
  await s.page.keyboard.press('Home');
  await assertColumns(s.page, '33.000%', '16.000%');
  await s.close();
});

test('read marks wait while the page is hidden and go out when it is shown again', async () => {
  const s = await signedIn({ mark_read: [{ value: null }, { value: null }, { error: 'KNET_DISCONNECTED: отказ транспорта' }] });
  await waitForCalls(s, 'mark_read', 1);
  const setVisibility = (state) =>
    s.page.evaluate((v) => {
      window.__visibility = v;
      if (!window.__visibilityPatched) {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => window.__visibility });
        window.__visibilityPatched = true;
      }
      document.dispatchEvent(new Event('visibilitychange'));
    }, state);
  await setVisibility('hidden');
  await s.emit('push', appendedPush(11, 8, 'пока скрыто'));
  await s.emit('push', appendedPush(11, 9, 'ещё пока скрыто'));
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 5);
  await settled(s.page);
  assert.equal((await s.calls('mark_read')).length, 1, 'nothing is marked read while hidden');
  // Hidden again (minimised after the tray, say) changes nothing either.
  await setVisibility('hidden');
  assert.equal((await s.calls('mark_read')).length, 1);

  await setVisibility('visible');
  await waitForCalls(s, 'mark_read', 2);
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 11, up_to_seq: 9 });
  await setVisibility('hidden');
  await setVisibility('visible');
  await settled(s.page);
  assert.equal((await s.calls('mark_read')).length, 2, 'a mark is sent once');

  // While visible a pushed message is marked at once; its disconnect-marked failure raises the banner.
  await s.emit('push', appendedPush(11, 10, 'на виду'));
  await waitForCalls(s, 'mark_read', 3);
  assert.deepEqual((await s.calls('mark_read'))[2], { container_tenant_id: 11, up_to_seq: 10 });
  await s.page.waitForSelector('.banner');

  // A mark held for a chat that is no longer open is dropped: that chat's opening marked it.
  await setVisibility('hidden');
  await s.emit('push', appendedPush(11, 11, 'снова скрыто'));
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 7);
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'mark_read', 4);
  await setVisibility('visible');
  await settled(s.page);
  assert.deepEqual((await s.calls('mark_read')).slice(3), [{ container_tenant_id: 13, up_to_seq: 7 }]);
  await s.close();
});

test('the rail: items, the active mark, sections, the profile and logout', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  const rail = () =>
    s.page.evaluate(() => ({
      label: document.querySelector('nav.rail').getAttribute('aria-label'),
      buttons: [...document.querySelectorAll('.rail__btn')].map((b) => [
        b.getAttribute('aria-label'),
        b.getAttribute('title'),
        b.className.split(' ').filter((c) => c.startsWith('rail__')).join(' '),
        b.getAttribute('aria-current'),
      ]),
    }));
  assert.deepEqual(await rail(), {
    label: 'Разделы',
    buttons: [
      ['Чаты', 'Чаты', 'rail__btn rail__btn--active', 'page'],
      ['Новый чат', 'Новый чат', 'rail__btn', null],
      ['Настройки', 'Настройки', 'rail__btn', null],
      ['Профиль', 'Профиль', 'rail__btn rail__btn--avatar', null],
      ['Выйти', 'Выйти', 'rail__btn rail__btn--logout', null],
    ],
  });
  assert.equal(await s.page.textContent('.rail__btn--avatar .avatar__ch'), 'А');
  const active = async () => (await rail()).buttons.filter((b) => b[3] === 'page').map((b) => b[0]);

  await s.page.click('.rail__btn[aria-label="Новый чат"]');
  await s.page.waitForSelector('.newchat');
  assert.deepEqual(await active(), ['Новый чат']);
  assert.equal(await s.page.locator('.chatlist').count(), 0);
  assert.equal(await s.page.locator('.chatview').count(), 1, 'the open chat stays in the centre');

  await s.page.click('.rail__btn[aria-label="Настройки"]');
  await s.page.waitForSelector('.full .settings');
  assert.deepEqual(await active(), ['Настройки']);
  assert.equal(await s.page.locator('.cols').count(), 0);
  // A chat stays open in other sections: pushes are still appended and marked read.
  await s.emit('push', appendedPush(11, 8, 'пока в настройках'));
  await waitForCalls(s, 'mark_read', 2);

  await s.page.click('.rail__btn[aria-label="Профиль"]');
  await s.page.waitForSelector('.profile');
  assert.deepEqual(await active(), ['Профиль']);
  assert.equal(await s.page.textContent('.profile__name'), PROFILE.display_name);

  await s.page.click('.rail__btn[aria-label="Чаты"]');
  await s.page.waitForSelector('.chatlist');
  assert.deepEqual((await feed(s.page)).at(-1), 'пока в настройках');

  await s.page.click('.rail__btn--logout');
  await s.page.waitForSelector('form.card');
  assert.equal((await s.calls('logout')).length, 1);
  await s.close();
});

test('authors: an own message opens no card; another author\'s card starts a chat and opens it', async () => {
  const s = await signedIn({ start_chat: { value: 12 }, open_chat: [{ value: MESSAGES }, { value: [msg(1, 'other', 'привет')] }] });
  await waitForCalls(s, 'mark_read', 1);
  // An own message has neither name nor avatar to press.
  await s.page.waitForSelector('.bub[data-mid="504"]');
  assert.equal(await s.page.locator('.bub[data-mid="504"] :is(.bub__author, .bub__avatar)').count(), 0, 'own message');
  assert.equal(await s.page.locator('.peer').count(), 0, 'own message');
  await s.page.click('.bub[data-mid="505"] .bub__author');
  await s.page.waitForSelector('.peer');
  assert.equal(await s.page.textContent('.peer__name'), 'Вера Ким');
  await s.page.click('.peer button:has-text("Написать")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  assert.equal(await s.page.locator('.peer').count(), 0);
  assert.deepEqual(await s.calls('start_chat'), [{ with_tenant_id: 303 }]);
  assert.equal((await s.calls('list_chats')).length, 2, 'the list is loaded again');
  assert.deepEqual((await s.calls('open_chat'))[1], { container_tenant_id: 12, limit: 100 });
  await s.close();
});

test('server texts are shown as text, never as markup', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>жирный</b>';
  const s = await signedIn({
    list_chats: { value: [chat(11, evil, 'g', { snippet: evil })] },
    open_chat: { value: [{ ...msg(1, 'other', evil), author_name: evil }] },
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub__text');
  for (const sel of ['.row__title', '.row__snippet', '.chatview__title', '.bub__text', '.bub__author']) {
    assert.equal(await s.page.textContent(sel), evil, sel);
  }
  assert.equal(await s.page.locator('.screen img, .screen b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  await s.close();
});

test('a failed open loads nothing: its error in the feed\'s place, its pushes only in its row, nothing marked read; opened again it loads', async () => {
  const FORBIDDEN = 'сервер отклонил запрос [forbidden]: нет доступа к чату';
  const s = await signedIn({
    open_chat: [{ value: MESSAGES }, { error: FORBIDDEN }, { error: 'KNET_DISCONNECTED: закрыто' }, { value: [msg(1, 'other', 'первое'), msg(2, 'other', 'второе')] }],
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForSelector('.chatview__failed');
  assert.equal(await s.page.textContent('.chatview__title'), 'Книжный клуб');
  assert.equal(await s.page.textContent('.chatview__failed .chatview__hint'), `Не удалось загрузить сообщения. ${FORBIDDEN}`);
  assert.equal(await s.page.getAttribute('.chatview__failed', 'role'), 'alert');
  assert.equal(await s.page.locator('.chatview__hint:has-text("Сообщений пока нет")').count(), 0, 'the chat is not claimed empty');
  assert.equal(await s.page.locator('.contentcol__error').count(), 0, 'said in the feed\'s place, not twice');
  assert.deepEqual(await feed(s.page), [], 'the chat before shows no message under this title');
  const bookRow = async () => (await rows(s.page)).find((r) => r.title === 'Книжный клуб');
  assert.equal((await bookRow()).badge, '1', 'its unread count stays');

  // A push for it only touches its row: counted, not shown, not marked read.
  await s.emit('push', appendedPush(13, 4, 'про книгу'));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'про книгу'));
  assert.equal((await bookRow()).badge, '2');
  assert.deepEqual(await feed(s.page), []);
  await settled(s.page);
  assert.equal((await s.calls('mark_read')).length, 1, 'nothing of the chat is marked read');

  // Selected again it opens anew; a lost connection fails it once more, with the banner.
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'open_chat', 3);
  await s.page.waitForSelector('.banner');
  await s.page.waitForFunction(() => document.querySelector('.chatview__failed .chatview__hint')?.textContent === 'Не удалось загрузить сообщения.');
  // "Повторить" opens it again, and now it loads and is marked read.
  await s.page.click('.chatview__failed button:has-text("Повторить")');
  await waitForCalls(s, 'mark_read', 2);
  assert.deepEqual((await s.calls('open_chat')).map((c) => c.container_tenant_id), [11, 13, 13, 13]);
  assert.deepEqual(await feed(s.page), ['первое', 'второе']);
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 13, up_to_seq: 2 });
  await s.page.waitForFunction(() => !document.querySelector('.row--active .row__badge'));
  await s.close();
});

test('the list shows as soon as it is read, while the first chat\'s open waits; another chat opens meanwhile', async () => {
  const s = await signedIn({ open_chat: [{ hold: true }, { value: [msg(1, 'other', 'про книгу')] }] });
  await waitForCalls(s, 'open_chat', 1);
  await s.page.waitForSelector('.row');
  assert.equal(await s.page.locator('.chatlist__hint').count(), 0, 'no loading hint over a list that was read');
  assert.equal((await titles(s.page)).length, 5);
  assert.equal(await s.page.textContent('.chatview__hint'), 'Загрузка сообщений…');
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForSelector('.chatview[aria-label="Чат: Книжный клуб"] .bub');
  assert.deepEqual(await feed(s.page), ['про книгу']);
  // The first open's late answer belongs to nobody.
  await s.release('open_chat', { value: MESSAGES });
  await waitForCalls(s, 'mark_read', 1);
  await settled(s.page);
  assert.deepEqual(await feed(s.page), ['про книгу']);
  assert.deepEqual(await s.calls('mark_read'), [{ container_tenant_id: 13, up_to_seq: 1 }]);
  await s.close();
});

test('a message of attachments only pushed while its chat opens: its row shows what it holds', async () => {
  const s = await signedIn({ open_chat: [{ value: MESSAGES }, { hold: true }] });
  await waitForCalls(s, 'mark_read', 1);
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'open_chat', 2);
  const picture = appendedPush(13, 9, '');
  picture.MessageAppended.attachments = [
    { attachment_id: 909, media_kind: 'image', mini_ref: null, full_ref: 'media/13/5/full', blur_ref: null, blurhash: null,
      width: null, height: null, duration_ms: null, waveform: [], size_bytes: 10, filename: 'вид.png' },
  ];
  await s.emit('push', picture);
  await s.release('open_chat', { value: [msg(1, 'other', 'первое')] });
  await s.page.waitForSelector('.bub[data-mid="909"] .att-img');
  assert.equal((await rows(s.page)).find((r) => r.title === 'Книжный клуб').snippet, 'Фото');
  await s.close();
});

test('the user\'s own message, from another window of the account, raises no badge: its row still shows it', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  await s.emit('push', appendedPush(13, 40, 'из другого окна', PROFILE.tenant_id));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'из другого окна'));
  assert.equal((await rows(s.page)).find((r) => r.title === 'Книжный клуб').badge, '1', 'the count it had');
  await s.emit('push', appendedPush(14, 41, 'от другого'));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'от другого'));
  assert.equal((await rows(s.page)).find((r) => r.title === 'Новости клуба').badge, '1', 'another author\'s counts');
  await s.close();
});

test('pushes for a chat being opened wait for its answer and go in by seq; only what the feed shows is marked read', async () => {
  const s = await signedIn({ open_chat: [{ value: MESSAGES }, { hold: true }] });
  await waitForCalls(s, 'mark_read', 1);
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'open_chat', 2);
  // Pushed meanwhile: one the answer already holds, one newer, a removal of one the answer holds,
  // and a reaction on it; a push for another chat is not held.
  await s.emit('push', appendedPush(13, 2, 'уже в ответе'));
  await s.emit('push', appendedPush(13, 9, 'новее ответа'));
  await s.emit('push', { MessageRemoved: { container_tenant_id: 13, message_id: 501 } });
  await s.emit('push', {
    ReactionChanged: { container_tenant_id: 13, message_id: 503, reactions: [{ emoji: '👍', count: 1, mine: true }] },
  });
  await s.emit('push', appendedPush(14, 20, 'в новостях'));
  await s.page.waitForFunction(() =>
    [...document.querySelectorAll('.row')].some((r) => r.querySelector('.row__snippet').textContent === 'в новостях'),
  );
  assert.equal((await s.calls('mark_read')).length, 1, 'nothing is marked read before the feed shows it');
  assert.equal(await s.page.textContent('.chatview__hint'), 'Загрузка сообщений…');

  const answer = [msg(1, 'other', 'первое'), { ...msg(2, 'other', 'уже в ответе'), message_id: 902 }, msg(3, 'me', 'третье')];
  await s.release('open_chat', { value: answer });
  await s.page.waitForFunction(() => document.querySelectorAll('.bub__text').length === 3);
  assert.deepEqual(await feed(s.page), ['уже в ответе', 'третье', 'новее ответа']);
  assert.equal(await s.page.textContent('.bub[data-mid="503"] .bub__count'), '1');
  await waitForCalls(s, 'mark_read', 2);
  assert.deepEqual((await s.calls('mark_read'))[1], { container_tenant_id: 13, up_to_seq: 9 });
  await s.close();
});

test('the feed shows as soon as open_chat answers; the read mark and the badge follow without holding it', async () => {
  const s = await signedIn({ mark_read: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub');
  assert.deepEqual(await feed(s.page), ['Всем привет', 'Я возьму палатку', 'Отлично']);
  assert.equal((await rows(s.page))[0].badge, '3', 'the badge waits for the mark');
  await s.release('mark_read', { value: null });
  await s.page.waitForFunction(() => !document.querySelector('.row--active .row__badge'));
  await s.close();
});

test('a lost connection told by the shell raises the banner at once, with nothing done by the user', async () => {
  const s = await signedIn();
  await waitForCalls(s, 'mark_read', 1);
  assert.equal(await s.page.locator('.banner').count(), 0);
  const before = (await s.allCalls()).length;
  await s.emit('connection-lost', {});
  await s.page.waitForSelector('.banner');
  assert.equal(await s.page.textContent('.banner__text'), 'Соединение с сервером потеряно');
  assert.equal(await s.page.textContent('.banner button'), 'Войти заново');
  assert.equal((await s.allCalls()).length, before, 'no command was needed to find out');
  await s.page.click('.banner button');
  await s.page.waitForSelector('form.card');
  // The login screen has no banner for it.
  await s.emit('connection-lost', {});
  assert.equal(await s.page.locator('.banner').count(), 0);
  await s.close();
});

test('a message removed in a chat that is not open: its row is read again from the server, once for a burst', async () => {
  const s = await signedIn({ list_chats: [{ value: CHATS }, { hold: true }] });
  await waitForCalls(s, 'mark_read', 1);
  await s.emit('push', appendedPush(13, 40, 'удалят'));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'удалят'));
  assert.equal((await rows(s.page)).find((r) => r.title === 'Книжный клуб').badge, '2');
  await s.page.evaluate(() => {
    for (const id of [940, 941]) window.__korvenna.emit('push', { MessageRemoved: { container_tenant_id: 13, message_id: id } });
  });
  await waitForCalls(s, 'list_chats', 2);
  // The answer changes only the rows of chats where something was removed.
  await s.release('list_chats', {
    value: CHATS.map((c) => (c.container_tenant_id === 13 ? { ...c, snippet: 'до удалённого', unread: 1 } : { ...c, snippet: 'чужое' })),
  });
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'до удалённого'));
  const row = (await rows(s.page)).find((r) => r.title === 'Книжный клуб');
  assert.deepEqual([row.snippet, row.badge], ['до удалённого', '1']);
  assert.equal((await rows(s.page)).find((r) => r.title === 'Новости клуба').snippet, 'последнее в Новости клуба');
  await settled(s.page);
  assert.equal((await s.calls('list_chats')).length, 2, 'one reload for the burst');
  await s.close();
});

test('a row read again keeps what a push changed while the answer was on its way, and is read once more', async () => {
  const s = await signedIn({ list_chats: [{ value: CHATS }, { hold: true }, { hold: true }] });
  await waitForCalls(s, 'mark_read', 1);
  const book = async () => (await rows(s.page)).find((r) => r.title === 'Книжный клуб');
  await s.emit('push', { MessageRemoved: { container_tenant_id: 13, message_id: 950 } });
  await waitForCalls(s, 'list_chats', 2);
  // Pushed after the request went out, answered with the rows as they were before it.
  await s.emit('push', appendedPush(13, 51, 'после запроса'));
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row__snippet')].some((e) => e.textContent === 'после запроса'));
  await s.release('list_chats', { value: CHATS.map((c) => (c.container_tenant_id === 13 ? { ...c, snippet: 'до удалённого', unread: 0 } : c)) });
  await waitForCalls(s, 'list_chats', 3);
  // The answer's count with the message that came after the request on top of it.
  assert.deepEqual([(await book()).snippet, (await book()).badge], ['после запроса', '1'], 'the newer push wins');
  await s.release('list_chats', { value: CHATS.map((c) => (c.container_tenant_id === 13 ? { ...c, snippet: 'после запроса', unread: 1 } : c)) });
  await s.page.waitForFunction(() => [...document.querySelectorAll('.row')].some((r) =>
    r.querySelector('.row__title').textContent === 'Книжный клуб' && r.querySelector('.row__badge')?.textContent === '1'));
  await settled(s.page);
  assert.equal((await s.calls('list_chats')).length, 3);
  await s.close();
});

test('a message removed in the open chat: gone from the feed, its quotes and the reply strip, and the row read again', async () => {
  const loaded = [...MESSAGES, { ...msg(8, 'other', 'ответ на привет'), reply_to: 504, reply_preview: 'Всем привет' }];
  const s = await signedIn({
    open_chat: { value: loaded },
    list_chats: [{ value: CHATS }, { value: CHATS.map((c) => (c.container_tenant_id === 11 ? { ...c, snippet: 'ответ на привет' } : c)) }],
    delete_message: { value: 507 },
    send_message: { value: { container_tenant_id: 11, message_id: 909, seq: 9 } },
  });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.waitForSelector('.bub[data-mid="508"] .bub__preview');
  // A reply being written to the message that goes: its strip goes, the text stays.
  await openMenu(s.page, 505);
  await s.page.click('.bub-menu__item:has-text("Ответить")');
  await s.page.waitForSelector('.composer__reply');
  await s.page.keyboard.type('и палатку тоже');
  await s.emit('push', { MessageRemoved: { container_tenant_id: 11, message_id: 505 } });
  await s.page.waitForSelector('.composer__reply', { state: 'detached' });
  assert.equal(await s.page.inputValue('.composer__field'), 'и палатку тоже');
  await waitForCalls(s, 'list_chats', 2);

  // The quoted message removed elsewhere: the reply quotes nothing, the row is read again.
  await s.emit('push', { MessageRemoved: { container_tenant_id: 11, message_id: 504 } });
  await s.page.waitForSelector('.bub[data-mid="508"] .bub__preview', { state: 'detached' });
  await waitForCalls(s, 'list_chats', 3);
  await s.page.waitForFunction(() => document.querySelector('.row--active .row__snippet')?.textContent === 'ответ на привет');

  // Sent without the reply it no longer has.
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_message', 1);
  assert.deepEqual(await s.calls('send_message'), [{ container_tenant_id: 11, text: 'и палатку тоже', reply_to: null }]);
  // The user's own deletion reads the row again too.
  await openMenu(s.page, 507);
  await s.page.click('.bub-menu__item--danger');
  await waitForCalls(s, 'delete_message', 1);
  await s.page.waitForSelector('.bub[data-mid="507"]', { state: 'detached' });
  await waitForCalls(s, 'list_chats', 4);
  await s.close();
});

test('a splitter drag ends when the system takes the pointer away', async () => {
  for (const ending of ['pointercancel', 'lostpointercapture']) {
    const s = await signedIn();
    await waitForCalls(s, 'mark_read', 1);
    const area = await s.page.locator('.cols').boundingBox();
    const handle = await s.page.locator('.resize--left').boundingBox();
    const y = handle.y + 200;
    await s.page.mouse.move(handle.x + handle.width / 2, y);
    await s.page.mouse.down();
    const x = Math.round(area.x + 0.3 * area.width);
    await s.page.mouse.move(x, y);
    const columns = `${(((x - area.x) / area.width) * 100).toFixed(3)}%`;
    await assertColumns(s.page, columns, null, ending);
    await s.page.$eval('.resize--left', (e, type) => e.dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 1 })), ending);
    assert.equal(await s.page.locator('.resize--drag').count(), 0, `${ending}: still dragging`);
    await s.page.mouse.move(Math.round(area.x + 0.2 * area.width), y);
    await assertColumns(s.page, columns, null, `${ending}: the ratio followed a pointer no longer dragging`);
    await s.page.mouse.up();
    await s.close();
  }
});

test('the information panel opened again shows nothing of the chat it showed before until its own answer', async () => {
  const s = await signedIn({ chat_info: [info(11, 'Походный клуб'), { hold: true }] });
  await waitForCalls(s, 'mark_read', 1);
  await s.page.click('.chatview__head');
  await s.page.waitForSelector('.info__name:has-text("Походный клуб")');
  await s.page.click('button[aria-label="Закрыть панель"]');
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'mark_read', 2);
  await s.page.click('.chatview__head');
  await waitForCalls(s, 'chat_info', 2);
  assert.equal(await s.page.locator('.info__name').count(), 0, 'the chat before is shown under this chat');
  assert.equal(await s.page.textContent('.info__hint'), 'Загрузка…');
  await s.release('chat_info', info(13, 'Книжный клуб'));
  await s.page.waitForSelector('.info__name:has-text("Книжный клуб")');
  await s.close();
});
