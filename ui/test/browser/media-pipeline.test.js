import { test } from 'node:test';
import assert from 'node:assert/strict';
import { settled, useApp, waitForCalls } from '../support/app-fixture.js';
import { signedIn as signedInTo } from '../support/main-fixture.js';

// The harness build: the program's page, and the harness page that reaches the picture codec.
const app = useApp({ mode: 'harness' });
const signedIn = (...args) => signedInTo(app, ...args);

const FIELD = '.composer__field';
const uploaded = (key) => ({ value: key });
const sentAnswer = (id, messageId, seq) => ({ value: { container_tenant_id: id, message_id: messageId, seq } });

/** A PNG of w x h drawn in the page: a red left half and a blue right half. */
async function png(page, w, h) {
  const b64 = await page.evaluate(
    ([width, height]) =>
      new Promise((resolve) => {
        const c = document.createElement('canvas');
        c.width = width;
        c.height = height;
        const ctx = c.getContext('2d');
        ctx.fillStyle = '#ff0000';
        ctx.fillRect(0, 0, Math.ceil(width / 2), height);
        ctx.fillStyle = '#0000ff';
        ctx.fillRect(Math.ceil(width / 2), 0, width, height);
        c.toBlob(async (blob) => {
          const bytes = new Uint8Array(await blob.arrayBuffer());
          let text = '';
          for (const b of bytes) text += String.fromCharCode(b);
          resolve(btoa(text));
        }, 'image/png');
      }),
    [w, h],
  );
  return Buffer.from(b64, 'base64');
}

async function choose(page, item, files) {
  if ((await page.locator('.attach').count()) === 0) await page.click('.composer__attach');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`.attach__item:has-text("${item}")`)]);
  await chooser.setFiles(files);
}

/** The image pair container read back: its magic, the two images and what they decode to. */
function container(bytes) {
  const box = Buffer.from(bytes);
  const f = box.readUInt32LE(4);
  const m = box.readUInt32LE(8);
  return { magic: box.subarray(0, 4).toString('latin1'), total: box.length, f, m, full: box.subarray(12, 12 + f), mini: box.subarray(12 + f) };
}

const decodedSize = (page, bytes, type) =>
  page.evaluate(
    async ([list, t]) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(list)], { type: t }));
      return [bitmap.width, bitmap.height];
    },
    [[...bytes], type],
  );

const isWebp = (b) => b.subarray(0, 4).toString('latin1') === 'RIFF' && b.subarray(8, 12).toString('latin1') === 'WEBP';

test('the codec in Chromium: 4000 x 3000 gives 2560 x 1920 and 320 x 240 WebP and a 55-character tiny preview that draws as 4 x 3', async () => {
  const s = await app.open({ path: '/test/harness/harness.html' });
  await s.page.waitForFunction(() => typeof window.imageCodec === 'object');
  const source = await png(s.page, 4000, 3000);
  const result = await s.page.evaluate(async (list) => {
    const r = await window.imageCodec.reencodeImage(new Blob([Uint8Array.from(list)], { type: 'image/png' }));
    const drawn = window.imageCodec.decodeTinyPreview(r.tinyPreview);
    const img = new Image();
    img.src = drawn;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = 4;
    c.height = 3;
    const ctx = c.getContext('2d');
    ctx.drawImage(img, 0, 0);
    return {
      full: [...r.full],
      mini: [...r.mini],
      tinyPreview: r.tinyPreview,
      size: [r.width, r.height],
      extension: r.extension,
      drawn: drawn.slice(0, 22),
      drawnSize: [img.naturalWidth, img.naturalHeight],
      corners: [[...ctx.getImageData(0, 0, 1, 1).data], [...ctx.getImageData(3, 2, 1, 1).data]],
    };
  }, [...source]);
  assert.equal(result.extension, 'webp');
  assert.deepEqual(result.size, [2560, 1920]);
  const full = Buffer.from(result.full);
  const mini = Buffer.from(result.mini);
  assert.ok(isWebp(full) && isWebp(mini), 'both images are WebP');
  assert.deepEqual(await decodedSize(s.page, full, 'image/webp'), [2560, 1920]);
  assert.deepEqual(await decodedSize(s.page, mini, 'image/webp'), [320, 240]);
  assert.equal(result.tinyPreview.length, 55);
  assert.match(result.tinyPreview, /^v1:4x3:[A-Za-z0-9+/]{48}$/);
  assert.equal(result.drawn, 'data:image/png;base64,');
  assert.deepEqual(result.drawnSize, [4, 3]);
  // Red on the left, blue on the right, fully opaque: the preview's pixels in their order.
  const [left, right] = result.corners;
  assert.ok(left[0] > 200 && left[2] < 60 && left[3] === 255, `left ${left}`);
  assert.ok(right[2] > 200 && right[0] < 60 && right[3] === 255, `right ${right}`);
  // Not a tiny preview: no drawing.
  assert.deepEqual(
    await s.page.evaluate(() => [null, '', 'v2:1x1:AAAA', 'v1:65x1:AAAA', 'v1:1x1:AAA'].map((t) => window.imageCodec.decodeTinyPreview(t))),
    [null, null, null, null, null],
  );
  await s.close();
});

test('a canvas that writes no WebP: JPEG only when it is really JPEG, otherwise the internal error', async () => {
  const s = await app.open({ path: '/test/harness/harness.html' });
  await s.page.waitForFunction(() => typeof window.imageCodec === 'object');
  // WebKitGTK's canvas answers an unknown type with a PNG; "none" hands back nothing at all.
  const encode = (behaviour) =>
    s.page.evaluate(async (b) => {
      const real = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
        const asked = b[type] ?? 'as-asked';
        if (asked === 'none') return cb(null);
        return real.call(this, cb, asked === 'png' ? 'image/png' : type, q);
      };
      try {
        const c = document.createElement('canvas');
        c.width = 30;
        c.height = 20;
        c.getContext('2d').fillRect(0, 0, 30, 20);
        const bitmap = await createImageBitmap(c);
        const r = await window.imageCodec.encodeCanvasImage(bitmap, 15, 10, 0.85);
        return { extension: r.extension, type: r.type, head: [...r.bytes.subarray(0, 3)] };
      } catch (err) {
        return { error: err.message, text: typeof err === 'string' };
      } finally {
        HTMLCanvasElement.prototype.toBlob = real;
      }
    }, behaviour);
  const JPEG = [0xff, 0xd8, 0xff];
  assert.deepEqual(await encode({}), { extension: 'webp', type: 'image/webp', head: [0x52, 0x49, 0x46] });
  assert.deepEqual(await encode({ 'image/webp': 'png' }), { extension: 'jpg', type: 'image/jpeg', head: JPEG });
  assert.deepEqual(await encode({ 'image/webp': 'none' }), { extension: 'jpg', type: 'image/jpeg', head: JPEG });
  const refused = { error: 'canvas.toBlob не отдал данные (webp/jpeg)', text: false };
  assert.deepEqual(await encode({ 'image/webp': 'png', 'image/jpeg': 'png' }), refused, 'a PNG never passes for JPEG');
  assert.deepEqual(await encode({ 'image/webp': 'none', 'image/jpeg': 'none' }), refused);
  await s.close();
});

test('one picture: re-encoded, packed, uploaded as <base>.webp; the chip, the console line, the record and the send', async () => {
  const s = await signedIn({ upload_media_chunked: { hold: true }, send_media_message: sentAnswer(11, 908, 8) });
  await waitForCalls(s, 'mark_read', 1);
  const source = await png(s.page, 640, 480);
  await choose(s.page, 'Фото', { name: 'IMG_1.JPG', mimeType: 'image/jpeg', buffer: source });
  await s.page.waitForSelector('.composer__chip--uploading');
  assert.equal(await s.page.textContent('.composer__chipname'), 'Загрузка…');
  assert.deepEqual(
    await s.page.$eval('.composer__chip button', (e) => [e.getAttribute('aria-label'), e.title]),
    ['Отменить загрузку', 'Отменить загрузку'],
  );
  assert.equal(await s.page.$eval('.composer__chip', (e) => getComputedStyle(e).opacity), '0.7');
  assert.match(await s.page.getAttribute('.composer__chip img[alt="Превью вложения"]', 'src'), /^blob:/);
  assert.equal(await s.page.$eval('.composer__send', (e) => e.disabled), true, 'nothing to send while uploading');

  await waitForCalls(s, 'upload_media_chunked', 1);
  const [call] = await s.calls('upload_media_chunked');
  assert.deepEqual(
    [call.headers['x-container'], call.headers['x-media-kind'], call.headers['x-filename'], call.bodyType],
    ['11', 'image', 'IMG_1.webp', '[object Uint8Array]'],
  );
  const box = container(call.bytes);
  assert.equal(box.magic, 'KMG1');
  assert.equal(box.total, 12 + box.f + box.m);
  assert.ok(isWebp(box.full) && isWebp(box.mini));
  assert.deepEqual(await decodedSize(s.page, box.full, 'image/webp'), [640, 480], 'never enlarged');
  assert.deepEqual(await decodedSize(s.page, box.mini, 'image/webp'), [320, 240]);

  await s.release('upload_media_chunked', uploaded(77));
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'IMG_1.JPG');
  assert.deepEqual(
    await s.page.$eval('.composer__chip button', (e) => [e.getAttribute('aria-label'), e.title]),
    ['Убрать вложение', 'Убрать'],
  );
  const line = s.consoleLines.find((l) => l.text.startsWith('[media] upload'));
  assert.equal(line?.type, 'info');
  assert.match(
    line.text,
    new RegExp(
      `^\\[media\\] upload "IMG_1\\.JPG" \\(image, конверт\\): вход=${Math.trunc(source.length / 1024)}КБ → ` +
        `full/mini=${Math.trunc(box.f / 1024)}/${Math.trunc(box.m / 1024)}КБ blurhash=55б \\| ` +
        'перекод=\\d+мс упаковка=\\d+мс upload=\\d+мс ИТОГО=\\d+мс$',
    ),
  );

  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 1);
  const [sent] = await s.calls('send_media_message');
  assert.deepEqual({ ...sent, blurhash: sent.blurhash.slice(0, 7) }, {
    container_tenant_id: 11, upload_id: 77, caption: '', reply_to: null, blurhash: 'v1:4x3:',
  });
  assert.equal(sent.blurhash.length, 55);
  // The echo's tile asks the media scheme for the mini image under the references of the upload.
  await s.page.waitForSelector('.bub[data-mid="908"] .att-img');
  assert.equal(await s.page.getAttribute('.bub[data-mid="908"] .att-img', 'aria-label'), 'Открыть фото: IMG_1.webp');
  assert.equal(await s.page.$eval('.bub[data-mid="908"] .att-img', (e) => e.style.aspectRatio), '640 / 480');
  await s.page.waitForFunction(() => window.__fakeShell.mediaLoads.some((l) => l.r === 'media/11/77/mini'));
  assert.deepEqual((await s.mediaLoads()).filter((l) => l.by === 'img'), [{ c: '11', r: 'media/11/77/mini', by: 'img' }]);
  await s.close();
});

test('twelve pictures: ten go up one after another as an album under "10 фото", sent as one album', async () => {
  const s = await signedIn({ upload_media_chunked: { hold: true }, send_album_message: sentAnswer(11, 908, 8) });
  await waitForCalls(s, 'mark_read', 1);
  const source = await png(s.page, 40, 30);
  const files = Array.from({ length: 12 }, (_, i) => ({ name: `p${i + 1}.png`, mimeType: 'image/png', buffer: source }));
  await choose(s.page, 'Фото', files);
  for (let i = 1; i <= 10; i += 1) {
    await waitForCalls(s, 'upload_media_chunked', i);
    assert.equal(await s.waitingCount('upload_media_chunked'), 1, 'one upload at a time');
    await s.release('upload_media_chunked', uploaded(100 + i));
  }
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === '10 фото');
  const calls = await s.calls('upload_media_chunked');
  assert.deepEqual(calls.map((c) => c.headers['x-filename']), Array.from({ length: 10 }, (_, i) => `p${i + 1}.webp`));
  assert.equal(await s.page.locator('.composer__thumbs img').count(), 10);
  assert.equal(s.consoleLines.filter((l) => l.text.startsWith('[media]')).length, 0, 'no console line for albums');

  await s.page.click(FIELD);
  await s.page.keyboard.type('поход');
  await s.page.keyboard.press('Enter');
  await waitForCalls(s, 'send_album_message', 1);
  const [album] = await s.calls('send_album_message');
  assert.equal(album.caption, 'поход');
  assert.deepEqual(album.items.map((i) => i.upload_id), Array.from({ length: 10 }, (_, i) => 101 + i));
  assert.ok(album.items.every((i) => /^v1:4x3:.{48}$/.test(i.blurhash)));
  await s.page.waitForSelector('.bub[data-mid="908"] .bub__atts--mosaic');
  assert.equal(await s.page.locator('.bub[data-mid="908"] .att-img').count(), 10);
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  // One picture chosen is a single upload, not an album.
  await choose(s.page, 'Фото', [files[0]]);
  await waitForCalls(s, 'upload_media_chunked', 11);
  await s.release('upload_media_chunked', uploaded(200));
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'p1.png');
  assert.equal(await s.page.locator('.composer__thumbs').count(), 0);
  assert.equal(await s.page.evaluate(() => document.querySelector('.composer__chip img')?.alt), 'Превью вложения');
  await s.close();
});

test('an album whose chat is left stops: the pictures after the running one are neither re-encoded nor uploaded, and nothing waits for the chat', async () => {
  const s = await signedIn({ upload_media_chunked: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  const source = await png(s.page, 40, 30);
  await s.page.evaluate(() => {
    window.__decoded = 0;
    const decode = window.createImageBitmap.bind(window);
    window.createImageBitmap = (...args) => {
      window.__decoded += 1;
      return decode(...args);
    };
  });
  const files = Array.from({ length: 3 }, (_, i) => ({ name: `a${i + 1}.png`, mimeType: 'image/png', buffer: source }));
  await choose(s.page, 'Фото', files);
  await waitForCalls(s, 'upload_media_chunked', 1);
  const decodedFirst = await s.page.evaluate(() => window.__decoded);
  await s.page.click('.row:has-text("Борис Петров")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  await s.release('upload_media_chunked', uploaded(101));
  // Where the album went on, its second picture would be decoded and on its way within this wait.
  const more = await s.page
    .waitForFunction(() => window.__fakeShell.calls.filter((c) => c.path === 'upload_media_chunked').length > 1, null, { timeout: 3000 })
    .then(() => true, () => false);
  assert.equal(more, false, 'no upload after the first');
  assert.equal(await s.page.evaluate(() => window.__decoded), decodedFirst, 'no picture decoded after the first');
  await s.page.click('.row:has-text("Походный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
  assert.equal(await s.page.locator('.composer__chip').count(), 0, 'nothing of the album comes back');
  await s.close();
});

test('removing the chip during an upload hides it at once; the upload\'s later success or failure changes nothing', async () => {
  const s = await signedIn({ upload_media_chunked: { hold: true } });
  await waitForCalls(s, 'mark_read', 1);
  const chip = () => s.page.locator('.composer__chip').count();
  for (const [n, answer] of [
    [1, uploaded(55)],
    [2, { error: 'сервер отклонил запрос [too_large]: велик', status: 500 }],
  ]) {
    await choose(s.page, 'Файл', { name: `doc${n}.txt`, mimeType: 'text/plain', buffer: Buffer.from('abc') });
    await waitForCalls(s, 'upload_media_chunked', n);
    await s.page.click('.composer__chip button[aria-label="Отменить загрузку"]');
    assert.equal(await chip(), 0);
    await s.release('upload_media_chunked', answer);
    // Whatever the answer does, it has done it once the page has run its callbacks.
    await settled(s.page);
    assert.equal(await chip(), 0, `answer ${n}`);
    assert.equal(await s.page.locator('.composer__error').count(), 0, `answer ${n}`);
  }
  assert.equal(await s.page.$eval('.composer__send', (e) => e.disabled), true);
  await s.close();
});

test('failures: the server\'s refusals by their codes, a picture that does not decode, and a later upload that supersedes a running one', async () => {
  const s = await signedIn({
    upload_media_chunked: [
      { error: 'сервер отклонил запрос [codec_locked]: нет кодека', status: 500 },
      { error: 'сервер отклонил запрос [forbidden]: нельзя', status: 500 },
      { error: 'KNET_DISCONNECTED: соединение потеряно', status: 500 },
      { hold: true },
    ],
  });
  await waitForCalls(s, 'mark_read', 1);
  const doc = (name) => ({ name, mimeType: 'application/octet-stream', buffer: Buffer.from('x') });
  const expected = [
    'Этот формат пока не поддержан (кодек в разработке).',
    'Загрузка этого файла запрещена.',
    'Не удалось загрузить файл.',
  ];
  for (const [i, text] of expected.entries()) {
    await choose(s.page, 'Файл', doc(`f${i}.bin`));
    await s.page.waitForFunction((t) => document.querySelector('.composer__error')?.textContent === t, text);
    assert.equal(await s.page.locator('.composer__chip').count(), 0, text);
  }
  assert.equal(await s.page.locator('.banner').count(), 0, 'a lost connection during an upload raises no banner');
  // A picture that cannot be decoded never reaches the shell.
  await choose(s.page, 'Фото', { name: 'broken.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
  await s.page.waitForFunction(() => document.querySelector('.composer__error')?.textContent === 'Не удалось загрузить файл.');
  assert.equal((await s.calls('upload_media_chunked')).length, 3);
  assert.equal(await s.page.locator('.composer__chip').count(), 0);

  // An upload still running when the next starts: the later one's outcome is the one kept.
  await choose(s.page, 'Файл', doc('first.bin'));
  await waitForCalls(s, 'upload_media_chunked', 4);
  assert.equal(await s.page.locator('.composer__error').count(), 0, 'a new upload clears the error');
  await s.setAnswer('upload_media_chunked', uploaded(2));
  await s.page.evaluate(() => {
    const t = new DataTransfer();
    t.items.add(new File(['y'], 'second.bin', { type: 'application/octet-stream' }));
    const p = document.querySelectorAll('.composer__picker')[2];
    p.files = t.files;
    p.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'second.bin');
  await s.release('upload_media_chunked', uploaded(1));
  await settled(s.page);
  assert.equal(await s.page.textContent('.composer__chipname'), 'second.bin');
  assert.equal((await s.calls('upload_media_chunked')).length, 5);
  await s.close();
});

test('pasting: an unnamed picture goes up as clipboard.webp, a text pastes as text', async () => {
  const s = await signedIn({ upload_media_chunked: uploaded(31) });
  await waitForCalls(s, 'mark_read', 1);
  const source = await png(s.page, 20, 10);
  const paste = (files, text) =>
    s.page.evaluate(
      ([list, t]) => {
        const data = new DataTransfer();
        if (t !== null) data.setData('text/plain', t);
        for (const f of list) data.items.add(new File([Uint8Array.from(f.bytes)], f.name, { type: f.type }));
        const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
        document.querySelector('.composer__field').dispatchEvent(event);
        return event.defaultPrevented;
      },
      [files, text],
    );
  assert.equal(await paste([], 'просто текст'), false, 'a text is left to the field');
  assert.equal(await paste([{ name: 'notes.txt', type: 'text/plain', bytes: [1] }], null), false, 'a file that is not a picture too');
  assert.equal((await s.calls('upload_media_chunked')).length, 0);
  assert.equal(await paste([{ name: '', type: 'image/png', bytes: [...source] }], 'подпись'), true);
  await waitForCalls(s, 'upload_media_chunked', 1);
  const [call] = await s.calls('upload_media_chunked');
  assert.deepEqual([call.headers['x-media-kind'], call.headers['x-filename']], ['image', 'clipboard.webp']);
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'clipboard.png');
  await s.close();
});

test('pasting as the desktop web view shows it: a paste that brings nothing asks the shell for the clipboard\'s picture', async () => {
  const s = await signedIn({ upload_media_chunked: uploaded(32), read_clipboard_image: [{ value: null }] });
  await waitForCalls(s, 'mark_read', 1);
  const source = await png(s.page, 20, 10);
  // WebKitGTK's paste event of a picture: no type, no item, no file.
  const pasteNothing = () =>
    s.page.evaluate(() => {
      const event = new ClipboardEvent('paste', { clipboardData: new DataTransfer(), bubbles: true, cancelable: true });
      document.querySelector('.composer__field').dispatchEvent(event);
      return event.defaultPrevented;
    });
  // A clipboard with no picture: the shell answers null and nothing goes up.
  assert.equal(await pasteNothing(), true, 'the field pastes nothing of its own meanwhile');
  await waitForCalls(s, 'read_clipboard_image', 1);
  await settled(s.page);
  assert.equal((await s.calls('upload_media_chunked')).length, 0);
  assert.equal(await s.page.locator('.composer__chip').count(), 0);
  // The clipboard's picture, as the shell reads it: the chip names it clipboard.png.
  await s.setAnswer('read_clipboard_image', { bytes: [...source] });
  assert.equal(await pasteNothing(), true);
  await waitForCalls(s, 'upload_media_chunked', 1);
  const [call] = await s.calls('upload_media_chunked');
  assert.deepEqual([call.headers['x-media-kind'], call.headers['x-filename']], ['image', 'clipboard.webp']);
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'clipboard.png');
  assert.equal((await s.calls('read_clipboard_image')).length, 2);
  await s.close();
});

test('an uploaded, unsent file survives leaving the chat: the chip shows its name and the file icon, and sending sends it', async () => {
  const s = await signedIn({ upload_media_chunked: uploaded(64), send_media_message: sentAnswer(11, 908, 8) });
  await waitForCalls(s, 'mark_read', 1);
  await choose(s.page, 'Аудио', { name: 'song.mp3', mimeType: 'audio/mpeg', buffer: Buffer.from('ID3') });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'song.mp3');
  const [call] = await s.calls('upload_media_chunked');
  assert.deepEqual([call.headers['x-media-kind'], call.headers['x-filename']], ['audio', 'song.mp3']);
  assert.match(s.consoleLines.find((l) => l.text.startsWith('[media]'))?.text ?? '', /^\[media\] upload "song\.mp3" \(audio, raw\): вход=0КБ \| сериализация=\d+мс upload=\d+мс ИТОГО=\d+мс$/);

  await s.page.click('.row:has-text("Борис Петров")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
  assert.equal(await s.page.locator('.composer__chip').count(), 0, 'the other chat has nothing pending');
  await s.page.click('.row:has-text("Походный клуб")');
  await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
  await s.page.waitForSelector('.composer__chip');
  assert.equal(await s.page.textContent('.composer__chipname'), 'song.mp3');
  assert.equal(await s.page.locator('.composer__chip img, .composer__chip audio').count(), 0);
  assert.equal(await s.page.locator('.composer__chip > svg').count(), 1, 'the file icon');
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 1);
  assert.deepEqual(await s.calls('send_media_message'), [{ container_tenant_id: 11, upload_id: 64, caption: '', reply_to: null, blurhash: null }]);
  await s.page.waitForSelector('.bub[data-mid="908"] .att-audio');
  assert.equal(await s.page.textContent('.bub[data-mid="908"] .att-audio__name'), 'song.mp3');
  await s.close();
});

test('an upload that ends after its chat was left and opened again shows in that chat\'s composer, never over an attachment chosen there meanwhile', async () => {
  const s = await signedIn({
    upload_media_chunked: [{ hold: true }, { hold: true }, uploaded(66)],
    send_media_message: [sentAnswer(11, 908, 8), sentAnswer(11, 909, 9)],
  });
  await waitForCalls(s, 'mark_read', 1);
  const away = async () => {
    await s.page.click('.row:has-text("Борис Петров")');
    await s.page.waitForSelector('.chatview[aria-label="Чат: Борис Петров"]');
    await s.page.click('.row:has-text("Походный клуб")');
    await s.page.waitForSelector('.chatview[aria-label="Чат: Походный клуб"]');
  };
  const chip = () => s.page.evaluate(() => document.querySelector('.composer__chipname')?.textContent ?? null);

  await choose(s.page, 'Файл', { name: 'doc1.txt', mimeType: 'text/plain', buffer: Buffer.from('abc') });
  await waitForCalls(s, 'upload_media_chunked', 1);
  await away();
  assert.equal(await chip(), null);
  await s.release('upload_media_chunked', uploaded(55));
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'doc1.txt');
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 1);
  assert.equal((await s.calls('send_media_message'))[0].upload_id, 55);
  await s.page.waitForSelector('.bub[data-mid="908"]');

  // Another file chosen in the new composer while the old one's upload runs: the late one is dropped.
  await choose(s.page, 'Файл', { name: 'doc2.txt', mimeType: 'text/plain', buffer: Buffer.from('def') });
  await waitForCalls(s, 'upload_media_chunked', 2);
  await away();
  await choose(s.page, 'Файл', { name: 'doc3.txt', mimeType: 'text/plain', buffer: Buffer.from('ghi') });
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === 'doc3.txt');
  await s.release('upload_media_chunked', uploaded(77));
  await settled(s.page);
  assert.equal(await chip(), 'doc3.txt');
  await away();
  await s.page.waitForSelector('.composer__chip');
  assert.equal(await chip(), 'doc3.txt', 'the chat\'s kept upload was not replaced');
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_media_message', 2);
  assert.equal((await s.calls('send_media_message'))[1].upload_id, 66);
  await s.close();
});

test('a document keeps its own name in any script: it goes up percent-encoded, a line break in it as a blank, no format character that hides what it is, and the chip and the echo show it', async () => {
  const cases = [
    // [the file's name, the header sent, the name the chip and the echo show]
    ['Отчёт за квартал.pdf', encodeURIComponent('Отчёт за квартал.pdf'), 'Отчёт за квартал.pdf'],
    ['программа.exe', '%D0%BF%D1%80%D0%BE%D0%B3%D1%80%D0%B0%D0%BC%D0%BC%D0%B0.exe', 'программа.exe'],
    ['итоги\nмарта.txt', encodeURIComponent('итоги марта.txt'), 'итоги марта.txt'],
    ['a\r\n\tb.txt', 'a%20b.txt', 'a b.txt'],
    ['100% 😀.txt', '100%25%20%F0%9F%98%80.txt', '100% 😀.txt'],
    // No name passes for another: the format characters that would show it as "счётexe.pdf" go.
    ['счёт\u202efdp.exe', encodeURIComponent('счётfdp.exe'), 'счётfdp.exe'],
    ['\u2066\u200b\u2069', '', 'Файл'],
    ['   ', '', 'Файл'],
  ];
  const s = await signedIn({
    upload_media_chunked: cases.map((_, i) => uploaded(70 + i)),
    send_media_message: cases.map((_, i) => sentAnswer(11, 950 + i, 50 + i)),
  });
  await waitForCalls(s, 'mark_read', 1);
  for (const [i, [name, header, shown]] of cases.entries()) {
    await choose(s.page, 'Файл', { name, mimeType: 'application/octet-stream', buffer: Buffer.from('abc') });
    await waitForCalls(s, 'upload_media_chunked', i + 1);
    assert.equal((await s.calls('upload_media_chunked'))[i].headers['x-filename'], header, JSON.stringify(name));
    await s.page.waitForFunction(() => !document.querySelector('.composer__send').disabled);
    assert.equal(await s.page.textContent('.composer__chipname'), shown, JSON.stringify(name));
    await s.page.click('.composer__send');
    await s.page.waitForSelector(`.bub[data-mid="${950 + i}"] .att-doc__name`);
    assert.equal(await s.page.textContent(`.bub[data-mid="${950 + i}"] .att-doc__name`), shown);
  }
  await s.close();
});

test('choices cut by the limits are named: a line says how many pictures the album left out and how many dropped files were not attached', async () => {
  const s = await signedIn({ upload_media_chunked: { value: 300 }, send_album_message: sentAnswer(11, 960, 60) });
  await waitForCalls(s, 'mark_read', 1);
  const note = () => s.page.evaluate(() => document.querySelector('.composer__note')?.textContent ?? null);
  const source = await png(s.page, 40, 30);
  const pictures = (n) => Array.from({ length: n }, (_, i) => ({ name: `p${i + 1}.png`, mimeType: 'image/png', buffer: source }));

  await choose(s.page, 'Фото', pictures(25));
  await s.page.waitForFunction(() => document.querySelector('.composer__chipname')?.textContent === '10 фото');
  assert.equal(await note(), 'В альбоме не больше 10 фото: ещё 15 фото пропущены.');
  assert.equal(await s.page.getAttribute('.composer__note', 'role'), 'status');
  assert.equal((await s.calls('upload_media_chunked')).length, 10, 'the limit stays');
  await s.page.click('.composer__send');
  await waitForCalls(s, 'send_album_message', 1);
  await s.page.waitForFunction(() => !document.querySelector('.composer__note'));

  const settled = () => s.page.waitForFunction(() => !!document.querySelector('.composer__chip:not(.composer__chip--uploading)'));
  await choose(s.page, 'Фото', pictures(11));
  await settled();
  assert.equal(await s.page.textContent('.composer__chipname'), '10 фото');
  assert.equal(await note(), 'В альбоме не больше 10 фото: ещё 1 фото пропущено.');
  // Ten pictures are all taken: no line.
  await choose(s.page, 'Фото', pictures(10));
  await waitForCalls(s, 'upload_media_chunked', 30);
  await settled();
  assert.equal(await note(), null);

  // Files dropped on the chat: the first is attached, the line counts the others.
  const drop = (names) =>
    s.page.evaluate((list) => {
      const dt = new DataTransfer();
      for (const name of list) dt.items.add(new File([name], name, { type: 'application/pdf' }));
      document.querySelector('.chatview__feed').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    }, names);
  for (const [names, line] of [
    [['а.pdf', 'б.pdf', 'в.pdf'], 'Можно прикрепить один файл: ещё 2 файла пропущены.'],
    [['а.pdf', 'б.pdf'], 'Можно прикрепить один файл: ещё 1 файл пропущен.'],
    [Array.from({ length: 6 }, (_, i) => `${i}.pdf`), 'Можно прикрепить один файл: ещё 5 файлов пропущены.'],
    [['одно.pdf'], null],
  ]) {
    await drop(names);
    await s.page.waitForFunction((name) => document.querySelector('.composer__chipname')?.textContent === name, names[0]);
    assert.equal(await note(), line, `${names.length} dropped`);
  }
  // Removing the attachment takes the line with it.
  await drop(['а.pdf', 'б.pdf']);
  await s.page.waitForSelector('.composer__note');
  await s.page.waitForFunction(() => !document.querySelector('.composer__chip--uploading'));
  await s.page.click('.composer__chip button');
  assert.equal(await note(), null);
  await s.close();
});
