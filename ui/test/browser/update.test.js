import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PROFILE, useApp, waitForCalls } from '../support/app-fixture.js';
import { pauseClock } from '../support/main-fixture.js';

const app = useApp();

const status = (available, serverVersion, error = '') => ({
  value: { available, current: '0.1.12', server_version: serverVersion, server_date: '2026-01-01', error },
});

async function login(s) {
  await s.page.waitForSelector('form.card');
  await s.page.fill('.k-field__control', 'anna');
  await s.page.fill('#login-pass', 'pw');
  await s.page.click('button[type="submit"]');
  await s.page.waitForSelector('.screen .rail');
}

const banner = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('.upd');
    if (!el) return null;
    return {
      title: el.querySelector('.upd__title').textContent,
      line: el.querySelector('.upd__line').textContent,
      lineIsError: el.querySelector('.upd__line').classList.contains('upd__line--error'),
      button: el.querySelector('.upd__btn').textContent.trim(),
      buttonDisabled: el.querySelector('.upd__btn').disabled,
      close: el.querySelector('.upd__close')?.getAttribute('aria-label') ?? null,
      role: el.getAttribute('role'),
      live: el.getAttribute('aria-live'),
    };
  });

test('checks at login and every 300 s while logged in, none after logout, anew at the next login', async () => {
  const s = await app.open({ clock: true, answers: { connect_and_login: { value: PROFILE } } });
  // Only runFor moves the page's time, however slow the machine: the intervals are counted exactly.
  await pauseClock(s.page);
  await s.page.waitForSelector('form.card');
  await s.page.clock.runFor(600_000);
  assert.equal((await s.calls('check_for_update')).length, 0, 'no check before a login');

  await login(s);
  await waitForCalls(s, 'check_for_update', 1);
  await s.page.clock.runFor(299_000);
  assert.equal((await s.calls('check_for_update')).length, 1);
  await s.page.clock.runFor(1_000);
  await waitForCalls(s, 'check_for_update', 2);
  await s.page.clock.runFor(300_000);
  await waitForCalls(s, 'check_for_update', 3);

  await s.page.click('.rail__btn--logout');
  await s.page.waitForSelector('form.card');
  await s.page.clock.runFor(900_000);
  assert.equal((await s.calls('check_for_update')).length, 3, 'the timer stops with the logout');

  await login(s);
  await waitForCalls(s, 'check_for_update', 4);
  await s.page.clock.runFor(300_000);
  await waitForCalls(s, 'check_for_update', 5);
  assert.deepEqual(await s.calls('check_for_update'), [{}, {}, {}, {}, {}]);
  await s.close();
});

test('a timed check does not start while the last one still waits for its answer', async () => {
  const s = await app.open({
    clock: true,
    answers: { connect_and_login: { value: PROFILE }, check_for_update: [{ hold: true }, status(true, '0.2.0')] },
  });
  await pauseClock(s.page);
  await login(s);
  await waitForCalls(s, 'check_for_update', 1);
  await s.page.clock.runFor(900_000);
  assert.equal((await s.calls('check_for_update')).length, 1, 'three timer ticks while the first check waits');
  await s.release('check_for_update', status(false, '0.1.12'));
  await s.page.clock.runFor(300_000);
  await waitForCalls(s, 'check_for_update', 2);
  await s.page.waitForSelector('.upd');
  await s.close();
});

test('a check still waiting from the login before does not hold back the next login\'s own check', async () => {
  const s = await app.open({
    answers: { connect_and_login: { value: PROFILE }, check_for_update: [{ hold: true }, status(true, '0.2.0')] },
  });
  await login(s);
  await waitForCalls(s, 'check_for_update', 1);
  await s.page.click('.rail__btn--logout');
  await s.page.waitForSelector('form.card');
  await login(s);
  await waitForCalls(s, 'check_for_update', 2);
  await s.page.waitForSelector('.upd');
  assert.equal(await s.waitingCount('check_for_update'), 1, 'the first check still waits');
  await s.close();
});

test('the banner lies under the screen, clear of the rail\'s profile and logout buttons and of the composer', async () => {
  const s = await app.open({ answers: { connect_and_login: { value: PROFILE }, check_for_update: status(true, '0.2.0') } });
  await login(s);
  await s.page.waitForSelector('.upd');
  const [banner, screen] = await s.page.evaluate(() =>
    ['.upd', '.screen'].map((q) => document.querySelector(q).getBoundingClientRect().toJSON()),
  );
  assert.ok(banner.top >= screen.bottom, `the banner starts at ${banner.top} px, the screen ends at ${screen.bottom} px`);
  assert.ok(banner.bottom <= (await s.page.evaluate(() => innerHeight)), 'the banner is inside the window');
  await s.close();
});

test('the banner: shown on an available answer, replaced by a newer one, kept through "no update" and logout', async () => {
  const s = await app.open({
    clock: true,
    answers: {
      connect_and_login: { value: PROFILE },
      check_for_update: [status(false, '0.1.12'), status(true, '0.2.0'), status(true, '0.3.1'), status(false, ''), { network: true }],
    },
  });
  await pauseClock(s.page);
  await login(s);
  await waitForCalls(s, 'check_for_update', 1);
  assert.equal(await banner(s.page), null, 'no banner while nothing is available');

  await s.page.clock.runFor(300_000);
  await s.page.waitForSelector('.upd');
  assert.deepEqual(await banner(s.page), {
    title: 'Доступно обновление 0.2.0',
    line: 'Текущая версия 0.1.12',
    lineIsError: false,
    button: 'Обновить',
    buttonDisabled: false,
    close: 'Скрыть',
    role: 'status',
    live: 'polite',
  });
  assert.ok(s.consoleLines.some((l) => l.text === '[update] доступно 0.2.0 (текущая 0.1.12)'));

  await s.page.clock.runFor(300_000);
  await s.page.waitForFunction(() => document.querySelector('.upd__title')?.textContent === 'Доступно обновление 0.3.1');
  await s.page.clock.runFor(300_000);
  await waitForCalls(s, 'check_for_update', 4);
  await s.page.clock.runFor(300_000);
  await waitForCalls(s, 'check_for_update', 5);
  assert.equal((await banner(s.page)).title, 'Доступно обновление 0.3.1', '"no update" and failures leave it');
  assert.ok(s.consoleLines.some((l) => l.type === 'warning' && l.text.startsWith('[update] проверка не удалась:')));

  await s.page.click('.rail__btn--logout');
  await s.page.waitForSelector('form.card');
  assert.equal((await banner(s.page)).title, 'Доступно обновление 0.3.1', 'the banner stays on the login screen');
  await s.close();
});

test('install: busy while it runs, a failure shown raw (marker included), the fallback for no text', async () => {
  const cases = [
    [{ error: 'KNET_DISCONNECTED: отказ транспорта' }, 'KNET_DISCONNECTED: отказ транспорта'],
    [{ error: 'подпись не сошлась' }, 'подпись не сошлась'],
    [{ network: true }, 'Не удалось обновиться. Попробуйте позже.'],
  ];
  for (const [failure, shown] of cases) {
    const s = await app.open({
      answers: {
        connect_and_login: { value: PROFILE },
        check_for_update: status(true, '0.2.0'),
        download_and_install_update: { hold: true },
      },
    });
    await login(s);
    await s.page.waitForSelector('.upd');
    await s.page.click('.upd__btn');
    await waitForCalls(s, 'download_and_install_update', 1);
    const busy = await banner(s.page);
    assert.equal(busy.button, 'Обновляю…');
    assert.equal(busy.buttonDisabled, true);
    assert.equal(busy.close, null, 'no close button while installing');
    await s.release('download_and_install_update', failure);
    await s.page.waitForSelector('.upd__line--error');
    const after = await banner(s.page);
    assert.equal(after.line, shown);
    assert.equal(after.button, 'Обновить');
    assert.equal(after.buttonDisabled, false);
    assert.equal(after.close, 'Скрыть');
    await s.close();
  }
});

test('a dismissed banner stays hidden whatever later checks report', async () => {
  const s = await app.open({
    clock: true,
    answers: { connect_and_login: { value: PROFILE }, check_for_update: [status(true, '0.2.0'), status(true, '0.9.0')] },
  });
  await pauseClock(s.page);
  await login(s);
  await s.page.waitForSelector('.upd');
  await s.page.click('.upd__close');
  assert.equal(await banner(s.page), null);
  await s.page.clock.runFor(600_000);
  await waitForCalls(s, 'check_for_update', 3);
  assert.equal(await banner(s.page), null);
  await s.close();
});

test('update texts from the shell are shown as text', async () => {
  const s = await app.open({
    answers: { connect_and_login: { value: PROFILE }, check_for_update: status(true, '<i>1.0</i>') },
  });
  await login(s);
  await s.page.waitForSelector('.upd');
  assert.equal((await banner(s.page)).title, 'Доступно обновление <i>1.0</i>');
  assert.equal(await s.page.locator('.upd i').count(), 0);
  await s.close();
});
