import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, waitForCalls, watchRevokes } from '../support/app-fixture.js';
import { rowLocator, signedIn as signedInTo } from '../support/main-fixture.js';
import { EBML, chooseRecording, devicesSeen, strip, watchDevices } from '../support/recording-fixture.js';

const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

const CAPTURE_ERROR = 'Не удалось получить доступ к микрофону/камере. Проверьте, что устройство подключено и доступ разрешён.';
const VIDEO_REQUEST = { audio: true, video: { width: { ideal: 480 }, height: { ideal: 480 }, facingMode: 'user' } };
const sentAnswer = (id, messageId, seq) => ({ value: { container_tenant_id: id, message_id: messageId, seq } });

async function recordingScreen(answers = {}) {
  const s = await signedIn({ upload_media_chunked: { value: 77 }, ...answers });
  await waitForCalls(s, 'mark_read', 1);
  await watchDevices(s.page);
  return s;
}

const uploads = async (s) =>
  (await s.calls('upload_media_chunked')).map((c) => ({
    chat: c.headers['x-container'],
    kind: c.headers['x-media-kind'],
    name: c.headers['x-filename'],
    bytes: c.bytes,
    bodyType: c.bodyType,
  }));

const allEnded = (tracks) => tracks.length > 0 && tracks.every((t) => t.state === 'ended');

test('a voice and a round video: each one upload of its kind under its name, its data labelled as WebM, the devices let go', async () => {
  const cases = [
    {
      label: 'Голосовое',
      strip: 'Запись голоса',
      request: { audio: true },
      recorder: { mimeType: 'audio/webm;codecs=opus' },
      kind: 'voice',
      name: 'voice.webm',
      type: 'audio/webm',
      chip: 'Голосовое',
      trackKinds: ['audio'],
    },
    {
      label: 'Кружок',
      strip: 'Запись видео',
      request: VIDEO_REQUEST,
      recorder: { mimeType: 'video/webm;codecs=vp8,opus' },
      kind: 'video_message',
      name: 'circle.webm',
      type: 'video/webm',
      chip: 'Видео-кружок',
      trackKinds: ['audio', 'video'],
    },
  ];
  for (const c of cases) {
    const s = await recordingScreen({ send_media_message: sentAnswer(11, 908, 8) });
    await chooseRecording(s.page, c.label);
    await s.page.waitForSelector('.composer__rec');
    // The clock runs for real here (the timer test controls it): a loaded machine may show 0:01.
    const shown = await strip(s.page);
    assert.equal(shown.label, c.strip, c.kind);
    assert.match(shown.time, /^0:0\d$/, c.kind);
    assert.deepEqual(
      await s.page.$eval('.composer__reccancel', (e) => [e.getAttribute('aria-label'), e.title]),
      ['Отменить запись', 'Отменить'],
    );
    assert.equal(await s.page.textContent('.composer__recstop'), 'Стоп');
    assert.equal(await s.page.$eval('.composer__send', (e) => e.disabled), true, 'no send while recording');
    assert.equal(await s.page.$eval('.composer__attach', (e) => e.disabled), true, 'no attach menu while recording');
    assert.equal(await s.page.$eval('.composer__field', (e) => e.disabled), false, 'the text can still be edited');

    await s.page.click('.composer__recstop');
    await waitForCalls(s, 'upload_media_chunked', 1);
    await s.page.waitForFunction((label) => document.querySelector('.composer__chipname')?.textContent === label, c.chip);
    const [upload, ...more] = await uploads(s);
    assert.deepEqual(more, [], `one upload of the ${c.kind}`);
    assert.deepEqual([upload.chat, upload.kind, upload.name, upload.bodyType], ['11', c.kind, c.name, '[object Uint8Array]']);
    assert.ok(upload.bytes.length > EBML.length, `${c.kind}: some data`);
    assert.deepEqual(upload.bytes.slice(0, 4), EBML, `${c.kind}: the requested WebM`);
    assert.equal(await s.page.locator('.composer__rec').count(), 0, 'the strip is gone');

    const seen = await devicesSeen(s.page);
    assert.deepEqual(seen.requests, [c.request]);
    assert.deepEqual(seen.recorders, [c.recorder]);
    assert.deepEqual(seen.tracks[0].map((t) => t.kind).sort(), c.trackKinds);
    assert.ok(allEnded(seen.tracks[0]), `${c.kind}: every track stopped: ${JSON.stringify(seen.tracks)}`);
    assert.deepEqual(seen.intervals, [true], 'the timer stopped');
    assert.ok(seen.blobTypes.includes(c.type), `${c.kind}: data labelled ${c.type}: ${seen.blobTypes}`);

    // The voice plays in the chip from its own data; a round video shows the file icon.
    const preview = await s.page.evaluate(async () => {
      const audio = document.querySelector('.composer__chip audio');
      if (!audio) return null;
      const blob = await (await fetch(audio.src)).blob();
      return { type: blob.type, size: blob.size, controls: audio.controls, preload: audio.preload };
    });
    if (c.kind === 'voice') {
      assert.deepEqual(preview, { type: 'audio/webm', size: upload.bytes.length, controls: true, preload: 'metadata' });
    } else {
      assert.equal(preview, null);
      assert.equal(await s.page.locator('.composer__chip svg').count() > 0, true, 'the file icon');
    }

    await s.page.click('.composer__send');
    await waitForCalls(s, 'send_media_message', 1);
    assert.deepEqual(await s.calls('send_media_message'), [
      { container_tenant_id: 11, upload_id: 77, caption: '', reply_to: null, blurhash: null },
    ]);
    await s.page.waitForSelector('.bub[data-mid="908"]');
    await s.close();
  }
});

test('a recorder without the requested format records in its own, still uploaded as voice.webm under the WebM label', async () => {
  const s = await recordingScreen();
  await s.page.evaluate(() => {
    window.MediaRecorder.isTypeSupported = () => false;
  });
  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  await s.page.click('.composer__recstop');
  await waitForCalls(s, 'upload_media_chunked', 1);
  const [upload] = await uploads(s);
  assert.deepEqual([upload.kind, upload.name], ['voice', 'voice.webm']);
  assert.ok(upload.bytes.length > 0);
  const seen = await devicesSeen(s.page);
  assert.deepEqual(seen.recorders, [null], 'the recorder chose its format');
  assert.ok(seen.blobTypes.includes('audio/webm'), String(seen.blobTypes));
  await s.close();
});

test('cancelling: the strip goes, every track stops, nothing is uploaded', async () => {
  for (const label of ['Голосовое', 'Кружок']) {
    const s = await recordingScreen();
    await chooseRecording(s.page, label);
    await s.page.waitForSelector('.composer__rec');
    await s.page.click('.composer__reccancel');
    assert.equal(await s.page.locator('.composer__rec').count(), 0, label);
    const seen = await devicesSeen(s.page);
    assert.ok(allEnded(seen.tracks[0]), `${label}: ${JSON.stringify(seen.tracks)}`);
    assert.deepEqual(seen.intervals, [true], 'the timer stopped');
    assert.equal(await s.page.$eval('.composer__attach', (e) => e.disabled), false);

    // A recording made afterwards is the only upload: the cancelled one never comes.
    await chooseRecording(s.page, 'Голосовое');
    await s.page.waitForSelector('.composer__rec');
    await s.page.click('.composer__recstop');
    await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'Голосовое');
    assert.deepEqual((await uploads(s)).map((u) => u.kind), ['voice'], label);
    assert.equal(await s.page.locator('.composer__error').count(), 0);
    await s.close();
  }
});

test('opening another chat during a recording uploads nothing, lets the devices go and stops the timer', async () => {
  const s = await recordingScreen();
  await chooseRecording(s.page, 'Кружок');
  await s.page.waitForSelector('.composer__rec');
  await rowLocator(s.page, 'Книжный клуб').click();
  await waitForCalls(s, 'open_chat', 2);
  await s.page.waitForFunction(() => document.querySelector('.chatview__title')?.textContent === 'Книжный клуб');
  assert.equal(await s.page.locator('.composer__rec').count(), 0);
  const seen = await devicesSeen(s.page);
  assert.ok(allEnded(seen.tracks[0]), JSON.stringify(seen.tracks));
  assert.deepEqual(seen.intervals, [true], 'the timer stopped');

  // The new chat's composer records on its own; only its recording goes up, to that chat.
  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  await s.page.click('.composer__recstop');
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'Голосовое');
  assert.deepEqual((await uploads(s)).map((u) => [u.chat, u.kind]), [['13', 'voice']]);
  await s.close();
});

test('a refused microphone or a recorder that refuses: the error line and its console line, no strip, the devices let go', async () => {
  const cases = [
    {
      what: 'access refused',
      install: () => {
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
      },
      line: /^\[capture\] getUserMedia не удался: NotAllowedError/,
    },
    {
      what: 'no device',
      install: () => {
        navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Requested device not found', 'NotFoundError'));
      },
      line: /^\[capture\] getUserMedia не удался: NotFoundError/,
    },
    {
      what: 'recorder refused',
      install: () => {
        window.MediaRecorder = class {
          static isTypeSupported() {
            return true;
          }
          constructor() {
            throw new DOMException('no recorder here', 'NotSupportedError');
          }
        };
      },
      line: /^\[capture\] getUserMedia не удался: NotSupportedError/,
    },
  ];
  for (const c of cases) {
    const s = await recordingScreen();
    await s.page.evaluate(c.install);
    await chooseRecording(s.page, 'Голосовое');
    await s.page.waitForSelector('.composer__error');
    assert.equal(await s.page.textContent('.composer__error'), CAPTURE_ERROR, c.what);
    assert.equal(await s.page.getAttribute('.composer__error', 'role'), 'alert');
    assert.equal(await s.page.locator('.composer__rec').count(), 0, `${c.what}: no strip`);
    const line = s.consoleLines.find((l) => l.text.startsWith('[capture]'));
    assert.equal(line?.type, 'error', c.what);
    assert.match(line.text, c.line);
    const seen = await devicesSeen(s.page);
    for (const tracks of seen.tracks) assert.ok(allEnded(tracks), `${c.what}: ${JSON.stringify(seen.tracks)}`);
    assert.deepEqual(seen.intervals, [], 'no timer');
    assert.equal(await s.page.$eval('.composer__attach', (e) => e.disabled), false, `${c.what}: the menu is free again`);
    assert.deepEqual(await uploads(s), []);
    await s.close();
  }
});

test('a voice recording started while a picture is pending replaces it when stopped', async () => {
  const s = await recordingScreen({
    upload_media_chunked: [{ value: 77 }, { value: 78 }],
    send_media_message: sentAnswer(11, 908, 8),
  });
  const png = await s.page.evaluate(
    () =>
      new Promise((resolve) => {
        const c = document.createElement('canvas');
        c.width = 40;
        c.height = 30;
        c.getContext('2d').fillRect(0, 0, 40, 30);
        c.toBlob(async (blob) => resolve([...new Uint8Array(await blob.arrayBuffer())]), 'image/png');
      }),
  );
  await s.page.click('.composer__attach');
  const [chooser] = await Promise.all([s.page.waitForEvent('filechooser'), s.page.click('.attach__item:has-text("Фото")')]);
  await chooser.setFiles({ name: 'вид.png', mimeType: 'image/png', buffer: Buffer.from(png) });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'вид.png');
  assert.equal(await s.page.locator('.composer__chip img[alt="Превью вложения"]').count(), 1);

  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  // The picture stays pending while the recording runs.
  assert.equal(await s.page.textContent('.composer__chipname'), 'вид.png');
  await s.page.click('.composer__recstop');
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'Голосовое');
  assert.equal(await s.page.locator('.composer__chip img').count(), 0, 'the picture is gone from the chip');
  assert.equal(await s.page.locator('.composer__chip audio').count(), 1);
  assert.deepEqual((await uploads(s)).map((u) => u.kind), ['image', 'voice']);

  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 1);
  assert.deepEqual((await s.calls('send_media_message')).map((m) => m.upload_id), [78]);
  await s.close();
});

// The recorder's stop event held back until the test lets it through: the window between "Стоп"
// and the recorder handing over its data.
const holdStopEvents = (page) =>
  page.evaluate(() => {
    const Recorder = window.MediaRecorder;
    window.__heldStops = [];
    window.MediaRecorder = class extends Recorder {
      set onstop(fn) {
        this.__onstop = fn;
      }
      get onstop() {
        return this.__onstop ?? null;
      }
      constructor(...args) {
        super(...args);
        this.addEventListener('stop', (event) => window.__heldStops.push(() => this.__onstop?.(event)));
      }
    };
  });

test('"Стоп", then another chat opened before the recorder has handed over its data: the recording still goes up and waits in its chat', async () => {
  const s = await recordingScreen({ upload_media_chunked: { value: 81 } });
  await holdStopEvents(s.page);
  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  await s.page.click('.composer__recstop');
  await s.page.waitForFunction(() => window.__heldStops.length === 1);
  await rowLocator(s.page, 'Книжный клуб').click();
  await s.page.waitForFunction(() => document.querySelector('.chatview__title')?.textContent === 'Книжный клуб');
  const seen = await devicesSeen(s.page);
  assert.ok(allEnded(seen.tracks[0]), `the microphone let go: ${JSON.stringify(seen.tracks)}`);
  assert.deepEqual(seen.intervals, [true], 'the timer stopped');

  await s.page.evaluate(() => window.__heldStops.shift()());
  await waitForCalls(s, 'upload_media_chunked', 1);
  assert.deepEqual((await uploads(s)).map((u) => [u.chat, u.kind, u.name]), [['11', 'voice', 'voice.webm']]);
  assert.equal(await s.page.locator('.composer__chip').count(), 0, 'nothing shows in the chat now open');

  await rowLocator(s.page, 'Походный клуб').click();
  await s.page.waitForFunction(() => document.querySelector('.chatview__title')?.textContent === 'Походный клуб');
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'Голосовое');
  await s.close();
});

test('a voice message whose send failed comes back with its player in the chip', async () => {
  const s = await recordingScreen({
    send_media_message: [{ error: 'сервер отклонил запрос [gone]: загрузка не найдена', status: 500 }, sentAnswer(11, 908, 8)],
  });
  await chooseRecording(s.page, 'Голосовое');
  await s.page.waitForSelector('.composer__rec');
  await s.page.click('.composer__recstop');
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'Голосовое');
  const before = await s.page.getAttribute('.composer__chip audio', 'src');
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 1);
  await s.page.waitForSelector('.contentcol__error');
  await s.page.waitForSelector('.composer__chip');
  assert.equal(await s.page.textContent('.composer__chipname'), 'Голосовое');
  const back = await s.page.evaluate(async () => {
    const audio = document.querySelector('.composer__chip audio');
    if (!audio) return null;
    return { src: audio.src, size: (await (await fetch(audio.src)).blob()).size };
  });
  assert.ok(back, 'the player is back, not the file icon');
  assert.equal(back.src, before, 'the same recording');
  assert.ok(back.size > 0);

  // Sent at last, it lets its preview go.
  await watchRevokes(s.page);
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 2);
  await s.page.waitForSelector('.bub[data-mid="908"]');
  await s.page.waitForFunction((u) => window.__revoked.includes(u), before);
  await s.close();
});
