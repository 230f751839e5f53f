import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useApp, waitForCalls } from '../support/app-fixture.js';
import { signedIn as signedInTo } from '../support/main-fixture.js';
import { chooseRecording } from '../support/recording-fixture.js';

// What the server could never give back in one answer is refused before the upload. Each body
// "at the limit" makes an answer array of exactly 16 MiB less 1 KiB of characters; one byte more
// does not fit. A picture is judged by its re-encoded full image, a recording by its data.
const app = useApp();
const signedIn = (...args) => signedInTo(app, ...args);

const FIELD = '.composer__field';

// n bytes of b, then `last`.
const spec = (n, b, last) => ({ n, b, last });
const bytesOf = ({ n, b, last }) => Buffer.concat([Buffer.alloc(n, b), Buffer.from(last)]);

// "[" + 4,194,047 * "255," + "42]"; "[" + 5,592,063 * "50," + "7]"; "[" + 8,388,094 * "9," + "99]"
const DOCUMENT = spec(4_194_047, 255, [42]);
const PICTURE = spec(5_592_063, 50, [7]);
const RECORDING = spec(8_388_094, 9, [99]);

const refusal = (size, largest) =>
  `Файл слишком большой (${size}): получатель не сможет его скачать. Такой файл можно отправить размером не больше ${largest}.`;

async function choose(page, item, files) {
  if ((await page.locator('.attach').count()) === 0) await page.click('.composer__attach');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click(`.attach__item:has-text("${item}")`)]);
  await chooser.setFiles(files);
}

/** A small PNG drawn in the page. */
async function png(page) {
  const b64 = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const c = document.createElement('canvas');
        c.width = 640;
        c.height = 480;
        c.getContext('2d').fillRect(0, 0, 640, 480);
        c.toBlob(async (blob) => resolve(btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())))), 'image/png');
      }),
  );
  return Buffer.from(b64, 'base64');
}

// The canvas writes no WebP, and the full image (the canvas wider than the mini's 320) as the
// given bytes: so the re-encoded picture is exactly what the case needs.
const fullImageIs = (page, body) =>
  page.evaluate((sp) => {
    const full = new Uint8Array(sp.n + sp.last.length).fill(sp.b);
    full.set(sp.last, sp.n);
    const real = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (cb, type, q) {
      if (type !== 'image/jpeg') return cb(null);
      if (this.width > 320) return cb(new Blob([full], { type: 'image/jpeg' }));
      return real.call(this, cb, type, q);
    };
  }, body);

// The recorder hands over the given bytes as its data.
const recordingIs = (page, body) =>
  page.evaluate((sp) => {
    const data = new Uint8Array(sp.n + sp.last.length).fill(sp.b);
    data.set(sp.last, sp.n);
    const Recorder = window.MediaRecorder;
    window.MediaRecorder = class extends Recorder {
      set ondataavailable(fn) {
        super.ondataavailable = fn && (() => fn({ data: new Blob([data]) }));
      }
      get ondataavailable() {
        return super.ondataavailable;
      }
    };
  }, body);

// The uploads the stand-in shell saw: each body's length and, for an image pair, its full
// image's (read in the page: the bodies are megabytes long).
const uploadsSeen = (page) =>
  page.evaluate(() =>
    window.__fakeShell.calls
      .filter((c) => c.path === 'upload_media_chunked')
      .map((c) => ({ length: c.bytes.length, full: c.bytes[4] + c.bytes[5] * 256 + c.bytes[6] * 65536 + c.bytes[7] * 16777216 })),
  );

const withOneMore = (sp) => ({ ...sp, last: [...sp.last, 0] });

const CASES = [
  {
    name: 'a document',
    base: DOCUMENT,
    prepare: () => {},
    file: async (page, body) => ({ name: 'архив.bin', mimeType: 'application/octet-stream', buffer: bytesOf(body) }),
    send: (page, file) => choose(page, 'Файл', file),
    chip: 'архив.bin',
    text: refusal('4.0 МБ', '3.9 МБ'),
    uploadLength: (body) => body.n + body.last.length,
  },
  {
    name: 'a picture, judged after re-encoding',
    base: PICTURE,
    prepare: fullImageIs,
    // Drawn before the canvas is made to write the case's bytes.
    file: async (page) => ({ name: 'снимок.png', mimeType: 'image/png', buffer: await png(page) }),
    send: (page, file) => choose(page, 'Фото', file),
    chip: 'снимок.png',
    text: refusal('5.3 МБ', '5.3 МБ'),
    // The container, whose mini image has a length of the canvas's choosing.
    uploadLength: () => null,
  },
  {
    name: 'a voice recording',
    base: RECORDING,
    prepare: recordingIs,
    file: async () => null,
    send: async (page) => {
      await chooseRecording(page, 'Голосовое');
      await page.waitForSelector('.composer__rec');
      await page.click('.composer__recstop');
    },
    chip: 'Голосовое',
    text: refusal('8.0 МБ', '7.9 МБ'),
    uploadLength: (body) => body.n + body.last.length,
  },
];

test('one byte under and over the limit: a document, a picture and a recording; the refusal names the largest size, keeps the text and uploads nothing', async () => {
  for (const c of CASES) {
    for (const over of [false, true]) {
      const label = `${c.name}${over ? ', one byte over' : ', at the limit'}`;
      const body = over ? withOneMore(c.base) : c.base;
      const s = await signedIn({ upload_media_chunked: { value: 77 } });
      await waitForCalls(s, 'mark_read', 1);
      await s.page.fill(FIELD, 'подпись к файлу');
      const file = await c.file(s.page, body);
      await c.prepare(s.page, body);
      await c.send(s.page, file);
      if (!over) {
        await waitForCalls(s, 'upload_media_chunked', 1);
        await s.page.waitForFunction((name) => document.querySelector('.composer__chipname')?.textContent === name, c.chip);
        const [call, ...more] = await uploadsSeen(s.page);
        assert.deepEqual(more, [], label);
        const want = c.uploadLength(body);
        if (want !== null) assert.equal(call.length, want, label);
        else assert.equal(call.full, body.n + body.last.length, `${label}: the full image`);
        assert.equal(await s.page.locator('.composer__error').count(), 0, label);
      } else {
        await s.page.waitForSelector('.composer__error');
        assert.equal(await s.page.textContent('.composer__error'), c.text, label);
        assert.equal(await s.page.getAttribute('.composer__error', 'role'), 'alert');
        assert.equal(await s.page.locator('.composer__chip').count(), 0, `${label}: nothing pending`);
        assert.deepEqual(await uploadsSeen(s.page), [], `${label}: nothing uploaded`);
      }
      assert.equal(await s.page.inputValue(FIELD), 'подпись к файлу', `${label}: the text stays`);
      await s.close();
    }
  }
});
