import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, savedLogin, settled, useApp, waitForCalls } from '../support/app-fixture.js';

const app = useApp();

async function kindState(page) {
  return page.evaluate(() => {
    const buttons = [...document.querySelectorAll('.kinds__row button')];
    return {
      buttons: buttons.map((b) => b.textContent.trim()),
      primary: buttons.filter((b) => b.classList.contains('k-btn--primary')).map((b) => b.textContent.trim()),
      label: document.querySelector('.k-field__label')?.textContent,
    };
  });
}

async function formState(page) {
  return page.evaluate(() => ({
    login: document.querySelector('.k-field__control').value,
    password: document.querySelector('#login-pass').value,
    remember: document.querySelector('.remember input').checked,
    error: document.querySelector('.card__error')?.textContent ?? null,
    submit: document.querySelector('button[type="submit"]').textContent.trim(),
  }));
}

test('no remembered login: the form with its defaults and no login attempt', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  await s.page.waitForFunction(() => [...document.images].every((img) => img.complete));
  // Everything the page loads comes from its own origin: no fonts, scripts or styles from elsewhere.
  const origins = await s.page.evaluate(() => [
    ...new Set(performance.getEntriesByType('resource').map((e) => new URL(e.name).origin)),
  ]);
  assert.deepEqual(origins, [app.baseUrl]);
  assert.deepEqual(await formState(s.page), { login: '', password: '', remember: false, error: null, submit: 'Войти' });
  assert.deepEqual(await kindState(s.page), {
    buttons: ['Никнейм', 'Телефон', 'Почта'],
    primary: ['Никнейм'],
    label: 'Никнейм',
  });
  // The page's store and the program's session asked for (a page loaded anew would come back on
  // it), then no login without a remembered one.
  assert.deepEqual((await s.allCalls()).sort(), ['live_session', 'load_login', 'page_state', 'window/is_maximized']);
  assert.ok(s.consoleLines.some((l) => l.text === '[автологин] сохранёнка: нет'));
  assert.equal(await s.page.textContent('.card__title'), 'Вход в Корвенну');
  assert.equal(await s.page.textContent('.card__subtitle'), 'Суверенный мессенджер');
  assert.equal(await s.page.getAttribute('#login-pass', 'placeholder'), 'Введите пароль');
  assert.equal(await s.page.getAttribute('#login-pass', 'autocomplete'), 'current-password');
  assert.equal(await s.page.getAttribute('.k-field__control', 'placeholder'), 'Введите логин');
  assert.deepEqual(s.pageErrors, []);
  await s.close();
});

test('the login screen opens ready for typing: the focus in the login field', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  await s.page.waitForFunction(() => document.activeElement?.id === 'login-name');
  await s.page.keyboard.type('anna');
  assert.equal(await s.page.inputValue('#login-name'), 'anna');
  await s.close();
});

test('the kind buttons select the kind and label the login field', async () => {
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  for (const [button, label] of [['Телефон', 'Телефон'], ['Почта', 'Почта'], ['Никнейм', 'Никнейм']]) {
    await s.page.click(`.kinds__row button:has-text("${button}")`);
    assert.deepEqual((await kindState(s.page)).primary, [button]);
    assert.equal((await kindState(s.page)).label, label);
  }
  await s.close();
});

test('the kind buttons say which kind is selected; the login field is the user name', async () => {
  const pressed = (page) =>
    page.evaluate(() => [...document.querySelectorAll('.kinds__row button')].map((b) => b.getAttribute('aria-pressed')));
  const s = await app.open();
  await s.page.waitForSelector('form.card');
  assert.equal(await s.page.getAttribute('.k-field__control', 'autocomplete'), 'username');
  assert.equal(await s.page.getAttribute('.k-field__label', 'for'), await s.page.getAttribute('.k-field__control', 'id'));
  assert.deepEqual(await pressed(s.page), ['true', 'false', 'false']);
  for (const [button, want] of [
    ['Почта', ['false', 'false', 'true']],
    ['Телефон', ['false', 'true', 'false']],
    ['Никнейм', ['true', 'false', 'false']],
  ]) {
    await s.page.click(`.kinds__row button:has-text("${button}")`);
    assert.deepEqual(await pressed(s.page), want, button);
  }
  await s.close();

  // A remembered kind that is none of the buttons: none is pressed.
  const remembered = await app.open({
    answers: {
      load_login: savedLogin({ login_kind: 'phone', login: 'x', password: 'y', contour: 'tesmira' }),
      connect_and_login: { error: 'нет' },
    },
  });
  await remembered.page.waitForSelector('.card__error');
  assert.deepEqual(await pressed(remembered.page), ['false', 'false', 'false']);
  await remembered.close();
});

test('the card stays where it is when the error line comes and when it goes', async () => {
  const texts = [
    'Не удалось войти. Проверьте данные и сервер.',
    'сервер отклонил запрос [bad_credentials]: неверный логин или пароль',
    // Longer than the two lines kept for it: it scrolls inside its line instead of growing the card.
    `отказ транспорта: ${'соединение сброшено удалённой стороной во время рукопожатия; '.repeat(8)}`,
  ];
  const boxes = (page) =>
    page.evaluate(() =>
      ['form.card', 'button[type="submit"]'].map((q) => {
        const r = document.querySelector(q).getBoundingClientRect();
        return [r.x, r.y, r.width, r.height];
      }),
    );
  for (const text of texts) {
    const s = await app.open({ answers: { connect_and_login: { error: text } } });
    await s.page.waitForSelector('form.card');
    const before = await boxes(s.page);
    await s.page.click('button[type="submit"]');
    await s.page.waitForSelector('.card__error');
    assert.equal(await s.page.textContent('.card__error'), text);
    assert.deepEqual(await boxes(s.page), before, `with the error ${text}`);
    // The next attempt clears the line while it runs.
    await s.setAnswer('connect_and_login', { hold: true });
    await s.page.click('button[type="submit"]');
    await waitForCalls(s, 'connect_and_login', 2);
    assert.equal(await s.page.locator('.card__error').count(), 0);
    assert.deepEqual(await boxes(s.page), before, `after the error ${text}`);
    await s.close();
  }
});

test('submit: trimmed login, the kind chosen, contour tesmira, one login while busy; not remembered', async () => {
  const s = await app.open({ answers: { connect_and_login: { hold: true } } });
  await s.page.waitForSelector('form.card');
  await s.page.click('.kinds__row button:has-text("Почта")');
  await s.page.fill('.k-field__control', '  anna@example.org \t');
  await s.page.fill('#login-pass', ' secret ');
  await s.page.press('#login-pass', 'Enter');
  await waitForCalls(s, 'connect_and_login', 1);
  assert.deepEqual(await formState(s.page), {
    login: '  anna@example.org \t',
    password: ' secret ',
    remember: false,
    error: null,
    submit: 'Вхожу…',
  });
  assert.equal(await s.page.isDisabled('button[type="submit"]'), true);
  // More submissions while the first runs: Enter again and a scripted submit past the disabled button.
  await s.page.press('.k-field__control', 'Enter');
  await s.page.evaluate(() => document.querySelector('form.card').requestSubmit());
  await settled(s.page);
  assert.equal((await s.calls('connect_and_login')).length, 1, 'a second submission starts no second login');

  await s.release('connect_and_login', { value: PROFILE });
  await s.page.waitForSelector('.screen .rail');
  await s.page.click('.rail__btn[aria-label="Профиль"]');
  assert.equal(await s.page.textContent('.profile__name'), 'Анна Тестова');
  assert.deepEqual(await s.calls('connect_and_login'), [
    { login_kind: 'Email', login: 'anna@example.org', password: ' secret ', contour: 'tesmira' },
  ]);
  // The exact text: keys in order.
  const raw = await s.page.evaluate(() => window.__fakeShell.calls.find((c) => c.path === 'connect_and_login').body);
  assert.equal(raw, '{"login_kind":"Email","login":"anna@example.org","password":" secret ","contour":"tesmira"}');
  await waitForCalls(s, 'clear_login', 1);
  assert.equal((await s.calls('save_login')).length, 0);
  await s.close();
});

test('submit with "Запомнить вход": the record saved in key order, the login still succeeds if saving fails', async () => {
  const s = await app.open({
    answers: { connect_and_login: { value: PROFILE }, save_login: { error: 'не удалось записать' } },
  });
  await s.page.waitForSelector('form.card');
  await s.page.click('.kinds__row button:has-text("Телефон")');
  await s.page.fill('.k-field__control', ' +79001234567 ');
  await s.page.fill('#login-pass', 'pw');
  await s.page.check('.remember input');
  await s.page.click('button[type="submit"]');
  await s.page.waitForSelector('.screen .rail');
  const saved = await s.calls('save_login');
  assert.deepEqual(saved, [{ data: '{"login_kind":"Phone","login":"+79001234567","password":"pw","contour":"tesmira"}' }]);
  assert.equal((await s.calls('clear_login')).length, 0);
  await s.close();
});

test('failed logins: the text without its marker, or the fallback; the form keeps what was typed', async () => {
  const cases = [
    [{ error: 'KNET_DISCONNECTED: отказ транспорта: соединение сброшено ' }, 'отказ транспорта: соединение сброшено'],
    [{ error: 'сервер отклонил запрос [auth]: неверный пароль' }, 'сервер отклонил запрос [auth]: неверный пароль'],
    [{ error: '  не помечено  ' }, '  не помечено  '],
    [{ network: true }, 'Не удалось войти. Проверьте данные и сервер.'],
  ];
  for (const [answer, shown] of cases) {
    const s = await app.open({ answers: { connect_and_login: answer } });
    await s.page.waitForSelector('form.card');
    await s.page.fill('.k-field__control', 'boris');
    await s.page.fill('#login-pass', 'pw');
    await s.page.click('button[type="submit"]');
    await s.page.waitForSelector('.card__error');
    const form = await formState(s.page);
    assert.deepEqual(form, { login: 'boris', password: 'pw', remember: false, error: shown, submit: 'Войти' });
    assert.equal(await s.page.getAttribute('.card__error', 'role'), 'alert');
    assert.equal(await s.page.isDisabled('button[type="submit"]'), false);
    assert.equal((await s.calls('save_login')).length + (await s.calls('clear_login')).length, 0);
    // A new attempt clears the old error first.
    await s.setAnswer('connect_and_login', { hold: true });
    await s.page.click('button[type="submit"]');
    await waitForCalls(s, 'connect_and_login', 2);
    assert.equal((await formState(s.page)).error, null);
    await s.close();
  }
});

test('server text is shown as text, never as markup', async () => {
  const s = await app.open({ answers: { connect_and_login: { error: '<img src=x onerror="window.__pwned=1"><b>жирный</b>' } } });
  await s.page.waitForSelector('form.card');
  await s.page.click('button[type="submit"]');
  await s.page.waitForSelector('.card__error');
  assert.equal(await s.page.textContent('.card__error'), '<img src=x onerror="window.__pwned=1"><b>жирный</b>');
  assert.equal(await s.page.locator('.card__error img, .card__error b').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);
  await s.close();
});

// The commands of a run that matter for the remembered login, in order.
const loginPaths = async (s) =>
  (await s.allCalls()).filter((p) => ['load_login', 'connect_and_login', 'save_login', 'clear_login', 'logout'].includes(p));

test('the user\'s own "Выйти" ends the automatic login: the remembered login is forgotten, the form keeps the name but not the password', async () => {
  const record = { login_kind: 'Email', login: 'anna@example.ru', password: 'pw', contour: 'tesmira' };
  const cases = [
    // [how the user got in, where "Выйти" is, the commands after the start]
    // The remembered login is forgotten before the session is ended.
    ['the form, remembered', '.rail__btn--logout', ['load_login', 'connect_and_login', 'save_login', 'clear_login', 'logout']],
    ['the form, not remembered', '.rail__btn--logout', ['load_login', 'connect_and_login', 'clear_login', 'clear_login', 'logout']],
    ['the automatic login', '.rail__btn--logout', ['load_login', 'connect_and_login', 'clear_login', 'logout']],
    ['the automatic login', 'profile', ['load_login', 'connect_and_login', 'clear_login', 'logout']],
  ];
  for (const [way, button, paths] of cases) {
    const automatic = way === 'the automatic login';
    const s = await app.open({
      answers: {
        load_login: automatic ? savedLogin(record) : { value: null },
        connect_and_login: { value: PROFILE },
        // The shell may answer the logout with a lost connection: the login is forgotten all the same.
        logout: { error: 'KNET_DISCONNECTED: закрыто' },
      },
    });
    if (!automatic) {
      await s.page.waitForSelector('form.card');
      await s.page.click('.kinds__row button:has-text("Почта")');
      await s.page.fill('.k-field__control', ' anna@example.ru ');
      await s.page.fill('#login-pass', 'pw');
      if (way === 'the form, remembered') await s.page.check('.remember input');
      await s.page.click('button[type="submit"]');
    }
    await s.page.waitForSelector('.screen .rail');
    if (button === 'profile') {
      await s.page.click('.rail__btn--avatar');
      await s.page.click('.profile .k-btn--danger');
    } else {
      await s.page.click(button);
    }
    await s.page.waitForSelector('form.card');
    assert.deepEqual(
      await formState(s.page),
      { login: 'anna@example.ru', password: '', remember: false, error: null, submit: 'Войти' },
      `${way}, ${button}`,
    );
    assert.equal((await kindState(s.page)).primary[0], 'Почта', `${way}: the kind stays`);
    assert.equal(await s.page.evaluate(() => document.activeElement?.id), 'login-pass', `${way}: ready for the password`);
    assert.deepEqual(await loginPaths(s), paths, `${way}, ${button}`);
    await s.close();
  }
});

test('"Выйти" forgets the remembered login at once, while the end of the session still waits; a file that stays is told', async () => {
  const record = { login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' };
  const left = 'не удалить сохранёнку: Operation not permitted (os error 1); входа в ней больше нет';
  for (const clear of [{ value: null }, { error: left }, { network: true }]) {
    const s = await app.open({
      answers: { load_login: savedLogin(record), connect_and_login: { value: PROFILE }, clear_login: clear, logout: { hold: true } },
    });
    await s.page.waitForSelector('.screen .rail');
    await s.page.click('.rail__btn--logout');
    await waitForCalls(s, 'logout', 1);
    assert.deepEqual(await loginPaths(s), ['load_login', 'connect_and_login', 'clear_login', 'logout'],
      'forgotten while the logout is held');
    // A second press while the logout waits asks for nothing more.
    await s.page.click('.rail__btn--logout');
    await settled(s.page);
    assert.deepEqual(await loginPaths(s), ['load_login', 'connect_and_login', 'clear_login', 'logout']);
    await s.release('logout', { value: null });
    await s.page.waitForSelector('form.card');
    const shown = clear.value === null ? null
      : `Не удалось забыть вход: ${clear.error ?? 'оболочка не ответила на удаление сохранённого входа'}`;
    assert.equal((await formState(s.page)).error, shown, JSON.stringify(clear));
    await s.close();
  }
});

test('a new login after a lost connection keeps the remembered login: "Войти заново" shows it as remembered', async () => {
  const record = { login_kind: 'Nickname', login: 'anna', password: 'pw', contour: 'tesmira' };
  const s = await app.open({
    answers: {
      load_login: savedLogin(record),
      connect_and_login: { value: PROFILE },
      list_chats: { error: 'KNET_DISCONNECTED: отказ транспорта: сброс' },
      logout: { error: 'KNET_DISCONNECTED: закрыто' },
    },
  });
  await s.page.waitForSelector('.banner button:has-text("Войти заново")');
  await s.page.click('.banner button:has-text("Войти заново")');
  await s.page.waitForSelector('form.card');
  assert.deepEqual(await formState(s.page), { login: 'anna', password: 'pw', remember: true, error: null, submit: 'Войти' });
  assert.deepEqual(await loginPaths(s), ['load_login', 'connect_and_login', 'logout', 'load_login']);
  await s.close();
});
