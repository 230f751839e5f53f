import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, savedLogin, useApp, waitForCalls } from '../support/app-fixture.js';

const app = useApp();

const REMEMBERED = { login_kind: 'phone', login: '  +79001234567 ', password: 'pw', contour: 'other-contour' };

async function formState(page) {
  return page.evaluate(() => ({
    login: document.querySelector('.k-field__control').value,
    password: document.querySelector('#login-pass').value,
    remember: document.querySelector('.remember input').checked,
    error: document.querySelector('.card__error')?.textContent ?? null,
    label: document.querySelector('.k-field__label').textContent,
    primary: [...document.querySelectorAll('.kinds__row .k-btn--primary')].map((b) => b.textContent.trim()),
  }));
}

test('automatic login: the boot screen, then the profile; the record sent as stored, the login trimmed', async () => {
  const s = await app.open({ answers: { load_login: savedLogin(REMEMBERED), connect_and_login: { hold: true } } });
  await waitForCalls(s, 'connect_and_login', 1);
  assert.equal(await s.page.textContent('.boot__text'), 'Вхожу…');
  assert.deepEqual(await s.calls('connect_and_login'), [
    { login_kind: 'phone', login: '+79001234567', password: 'pw', contour: 'other-contour' },
  ]);
  await s.release('connect_and_login', { value: PROFILE });
  await s.page.waitForSelector('.screen .rail');
  assert.equal(await s.page.locator('.boot').count(), 0);
  const lines = s.consoleLines.map((l) => l.text);
  assert.ok(lines.includes('[автологин] сохранёнка: phone/  +79001234567 '), lines.join('\n'));
  assert.ok(lines.includes('[автологин] вхожу под   +79001234567  … (вход небыстрый: PBKDF2-Стрибог в debug)'), lines.join('\n'));
  assert.ok(lines.includes('[автологин] успех: Анна Тестова'), lines.join('\n'));
  // An automatic login neither saves nor clears the remembered login.
  assert.equal((await s.calls('save_login')).length + (await s.calls('clear_login')).length, 0);
  await s.close();
});

test('automatic login failing: the form pre-filled from the record with the error text', async () => {
  const cases = [
    [{ error: 'KNET_DISCONNECTED: отказ транспорта: нет маршрута' }, 'отказ транспорта: нет маршрута'],
    [{ error: 'сервер отклонил запрос [auth]: неверный пароль' }, 'сервер отклонил запрос [auth]: неверный пароль'],
    [{ network: true }, 'Не удалось войти автоматически. Проверьте данные и сервер.'],
  ];
  for (const [answer, shown] of cases) {
    const s = await app.open({ answers: { load_login: savedLogin(REMEMBERED), connect_and_login: answer } });
    await s.page.waitForSelector('form.card');
    assert.deepEqual(await formState(s.page), {
      login: '  +79001234567 ',
      password: 'pw',
      remember: true,
      error: shown,
      // "phone" in lower case is no kind of the buttons: none is highlighted.
      label: 'Логин',
      primary: [],
    });
    assert.ok(s.consoleLines.some((l) => l.type === 'warning' && l.text.startsWith('[автологин] НЕ удалось:')));
    // The form then logs in with the kind kept and the contour of the form.
    await s.setAnswer('connect_and_login', { value: PROFILE });
    await s.page.click('button[type="submit"]');
    await s.page.waitForSelector('.screen .rail');
    const sent = await s.calls('connect_and_login');
    assert.deepEqual(sent[1], { login_kind: 'phone', login: '+79001234567', password: 'pw', contour: 'tesmira' });
    assert.deepEqual(await s.calls('save_login'), [
      { data: '{"login_kind":"phone","login":"+79001234567","password":"pw","contour":"tesmira"}' },
    ]);
    await s.close();
  }
});

test('a remembered login that cannot be used counts as none', async () => {
  const answers = [
    { value: '{"login_kind":"Nickname","login":"a","password":1,"contour":"t"}' },
    { value: 'не json' },
    { value: '' },
    { error: 'файл повреждён' },
  ];
  for (const answer of answers) {
    const s = await app.open({ answers: { load_login: answer } });
    await s.page.waitForSelector('form.card');
    assert.equal((await s.calls('connect_and_login')).length, 0, JSON.stringify(answer));
    const form = await formState(s.page);
    assert.equal(form.login, '');
    assert.equal(form.remember, false);
    assert.equal(form.error, null);
    assert.deepEqual(s.pageErrors, []);
    await s.close();
  }
});
