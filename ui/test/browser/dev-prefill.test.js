import { test } from 'node:test';
import assert from 'node:assert/strict';
import { savedLogin, useApp } from '../support/app-fixture.js';

// A development build with the pre-fill set at build time.
const app = useApp({ env: { VITE_DEV_PREFILL_LOGIN: 'dev-user', VITE_DEV_PREFILL_PASSWORD: 'dev-pass' } });

const values = (page) =>
  page.evaluate(() => [document.querySelector('.k-field__control').value, document.querySelector('#login-pass').value]);

test('the development pre-fill fills the form only when nothing is remembered', async () => {
  let s = await app.open();
  await s.page.waitForSelector('form.card');
  assert.deepEqual(await values(s.page), ['dev-user', 'dev-pass']);
  await s.close();

  s = await app.open({
    answers: {
      load_login: savedLogin({ login_kind: 'Nickname', login: 'kept', password: 'kept-pw', contour: 'tesmira' }),
      connect_and_login: { error: 'нет' },
    },
  });
  await s.page.waitForSelector('form.card');
  assert.deepEqual(await values(s.page), ['kept', 'kept-pw']);
  await s.close();
});
