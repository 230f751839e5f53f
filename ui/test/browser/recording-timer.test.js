import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, waitForCalls } from '../support/app-fixture.js';
import { pauseClock, signedIn as signedInTo } from '../support/main-fixture.js';
import { chooseRecording, strip } from '../support/recording-fixture.js';

// Apart from the other recording tests: a paused clock holds every page of the browser context.
const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

test('the strip\'s time under a controlled clock: 0:07, 1:05 and 10:00, in tabular figures; the recording still goes up', async () => {
  const s = await signedIn({ upload_media_chunked: { value: 77 } }, { clock: true });
  await waitForCalls(s, 'mark_read', 1);
  await pauseClock(s.page);
  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  assert.equal((await strip(s.page)).time, '0:00');
  assert.equal(await s.page.$eval('.composer__rectime', (e) => getComputedStyle(e).fontVariantNumeric), 'tabular-nums');
  // The pulse, where the user has not asked for less motion (the page then stops all animation).
  await s.page.emulateMedia({ reducedMotion: 'no-preference' });
  const dot = await s.page.$eval('.composer__recdot', (e) => {
    const style = getComputedStyle(e);
    return { duration: style.animationDuration, iterations: style.animationIterationCount, radius: style.borderRadius };
  });
  assert.deepEqual(dot, { duration: '1s', iterations: 'infinite', radius: '50%' });
  const steps = [
    [6999, '0:06'],
    [1, '0:07'],
    [58_000, '1:05'],
    [535_000, '10:00'],
  ];
  for (const [ms, time] of steps) {
    await s.page.clock.runFor(ms);
    assert.deepEqual(await strip(s.page), { label: 'Запись голоса', time }, `after ${ms} ms more`);
  }
  await s.page.click('.composer__recstop');
  await waitForCalls(s, 'upload_media_chunked', 1);
  assert.equal((await s.calls('upload_media_chunked'))[0].headers['x-filename'], 'voice.webm');
  await s.close();
});
