import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FULL_MAX_SIDE,
  MINI_MAX_SIDE,
  MediaError,
  baseName,
  cleanFileName,
  fileLabel,
  forgivingBase64Decode,
  mediaKindLabel,
  openPhotoLabel,
  packImagePair,
  parseTinyPreview,
  playerLength,
  pictureAttachment,
  pictureUploadLine,
  pictureUploadName,
  rawAttachment,
  rawUploadLine,
  rgbOfRgba,
  scaledSize,
  tinyPreviewText,
  uploadErrorText,
  uploadFileName,
} from '../../src/main/media.js';
import { HIDDEN_NAME_CASES } from '../support/hidden-characters.js';

test('re-encoded sizes: the long side at most 2560 and 320, never enlarged, no side below 1', () => {
  const cases = [
    [[4000, 3000], [2560, 1920], [320, 240]],
    [[3000, 4000], [1920, 2560], [240, 320]],
    [[1000, 10], [1000, 10], [320, 3]],
    [[5000, 1], [2560, 1], [320, 1]],
    [[1, 5000], [1, 2560], [1, 320]],
    [[200, 100], [200, 100], [200, 100]],
    [[2560, 2560], [2560, 2560], [320, 320]],
    [[2561, 1], [2560, 1], [320, 1]],
    [[1, 1], [1, 1], [1, 1]],
  ];
  for (const [[w, h], full, mini] of cases) {
    const f = scaledSize(w, h, FULL_MAX_SIDE);
    const m = scaledSize(w, h, MINI_MAX_SIDE);
    assert.deepEqual([f.width, f.height], full, `full of ${w}x${h}`);
    assert.deepEqual([m.width, m.height], mini, `mini of ${w}x${h}`);
  }
});

test('upload names: the base name and the full image\'s extension; "image" when nothing is left', () => {
  const cases = [
    ['IMG_1.JPG', 'webp', 'IMG_1.webp'],
    ['IMG_1.JPG', 'jpg', 'IMG_1.jpg'],
    ['.png', 'webp', 'image.webp'],
    ['a.b.c', 'webp', 'a.b.webp'],
    ['без расширения', 'webp', 'без расширения.webp'],
    ['clipboard.png', 'webp', 'clipboard.webp'],
    ['конец.', 'webp', 'конец..webp'],
    ['', 'jpg', 'image.jpg'],
    ['.', 'webp', '..webp'],
    ['снимок\nморя.png', 'webp', 'снимок моря.webp'],
  ];
  for (const [name, ext, want] of cases) {
    assert.equal(pictureUploadName(name, ext), want, JSON.stringify(name));
  }
  assert.equal(baseName(null), 'image');
});

test('a file goes up under its own name, each run of control characters in it as one blank', () => {
  const cases = [
    ['Отчёт за квартал.pdf', 'Отчёт за квартал.pdf'],
    ['итоги\nмарта.txt', 'итоги марта.txt'],
    ['a\r\n\tb.txt', 'a b.txt'],
    ['\u0000start\u007f\u0085end\u009f.bin', ' start end .bin'],
    ['\u00a0неразрывный пробел.txt', '\u00a0неразрывный пробел.txt'],
    ['😀.png', '😀.png'],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ];
  for (const [name, want] of cases) assert.equal(uploadFileName(name), want, JSON.stringify(name));
});

test('no file name passes for another: the format characters that hide what it is are gone, and a blank one is none', () => {
  for (const [what, name, kept] of HIDDEN_NAME_CASES) {
    assert.equal(cleanFileName(name), kept, what);
    assert.equal(uploadFileName(name), kept, what);
    assert.equal(fileLabel(name, 'Файл'), kept || 'Файл', what);
  }
  const cases = [
    // A document that would show as "счётexe.pdf", and the isolates' way of doing the same.
    ['счёт\u202efdp.exe', 'счётfdp.exe'],
    ['\u2067exe.\u2069\u2066pdf\u2069', 'exe.pdf'],
    ['   ', ''],
    ['\u3000', ''],
    [' \u202e\n', ''],
    // A control between two hidden characters still makes one blank.
    ['a\n\u200b\nb.txt', 'a b.txt'],
    // Their neighbours are ordinary text.
    ['a\u200a\u2010\u2070\ufe0f.txt', 'a\u200a\u2010\u2070\ufe0f.txt'],
    [' a ', ' a '],
  ];
  for (const [name, kept] of cases) assert.equal(cleanFileName(name), kept, JSON.stringify(name));
  for (const missing of [null, undefined, '', '   ', '\u202e']) assert.equal(fileLabel(missing, 'Файл'), 'Файл', JSON.stringify(missing));
  assert.equal(openPhotoLabel('вид\u202egnp.exe'), 'Открыть фото: видgnp.exe');
  assert.equal(openPhotoLabel('\u200b'), 'Открыть фото');
  assert.deepEqual(
    ['image', 'audio', 'document', 'voice', 'video_message', 'sticker', null].map(mediaKindLabel),
    ['Фото', 'Аудио', 'Файл', 'Голосовое сообщение', 'Видео-кружок', 'Файл', 'Файл'],
  );
});

test('the image pair container of a 1000-byte full and a 200-byte mini image is 1212 bytes', () => {
  const full = Uint8Array.from({ length: 1000 }, (_, i) => i % 251);
  const mini = Uint8Array.from({ length: 200 }, (_, i) => 255 - i);
  const box = packImagePair(full, mini);
  assert.equal(box.length, 1212);
  assert.deepEqual([...box.subarray(0, 12)], [0x4b, 0x4d, 0x47, 0x31, 0xe8, 0x03, 0x00, 0x00, 0xc8, 0x00, 0x00, 0x00]);
  assert.deepEqual(box.subarray(12, 1012), full);
  assert.deepEqual(box.subarray(1012), mini);
  // Lengths above 16 bits are written in all four bytes, low byte first.
  const big = packImagePair(new Uint8Array(0x012345), new Uint8Array(0));
  assert.deepEqual([...big.subarray(4, 12)], [0x45, 0x23, 0x01, 0x00, 0, 0, 0, 0]);
  assert.deepEqual([...packImagePair(new Uint8Array(0), new Uint8Array(0))], [0x4b, 0x4d, 0x47, 0x31, 0, 0, 0, 0, 0, 0, 0, 0]);
});

const RGB36 = Uint8Array.from({ length: 36 }, (_, i) => (i * 37) % 256);

test('the tiny preview: 55 characters for 4 x 3, read back to the same pixels', () => {
  const text = tinyPreviewText(4, 3, RGB36);
  assert.equal(text.length, 55);
  assert.match(text, /^v1:4x3:[A-Za-z0-9+/]{48}$/);
  assert.deepEqual(parseTinyPreview(text), { width: 4, height: 3, rgb: RGB36 });
  // The RGB of an RGBA read-back, alpha dropped, in order.
  assert.deepEqual([...rgbOfRgba(Uint8Array.of(1, 2, 3, 255, 4, 5, 6, 0))], [1, 2, 3, 4, 5, 6]);
  // Padding: one and two bytes left over, as the standard writes them.
  assert.equal(tinyPreviewText(1, 1, Uint8Array.of(0xff, 0xee, 0xdd)), 'v1:1x1:/+7d');
  const sides = [
    [1, 1],
    [64, 64],
    [64, 1],
  ];
  for (const [w, h] of sides) {
    const rgb = Uint8Array.from({ length: w * h * 3 }, (_, i) => i & 0xff);
    assert.deepEqual(parseTinyPreview(tinyPreviewText(w, h, rgb)), { width: w, height: h, rgb }, `${w}x${h}`);
  }
});

test('the tiny preview reader refuses what is not one', () => {
  const b64 = (n) => Buffer.alloc(n, 7).toString('base64');
  const cases = [
    [null, 'null'],
    ['', 'empty'],
    [`v1:0x3:${b64(0)}`, 'width 0'],
    [`v1:4x0:${b64(0)}`, 'height 0'],
    [`v1:65x1:${b64(195)}`, 'side 65'],
    [`v1:1x65:${b64(195)}`, 'side 65 high'],
    [`v2:4x3:${b64(36)}`, 'version v2'],
    [`V1:4x3:${b64(36)}`, 'version in capitals'],
    [`4x3:${b64(36)}`, 'no version'],
    ['v1:4x3:', 'no payload'],
    ['v1:4x3:!!!!', 'bad base64 characters'],
    [`v1:4x3:${b64(36).slice(0, 47)}`, 'base64 of a length that cannot be'],
    [`v1:4x3:A=${b64(36)}`, 'padding inside'],
    [`v1:4x3:${b64(35)}`, 'one byte short'],
    [`v1:4x3:${b64(37)}`, 'one byte over'],
    [`v1:-4x3:${b64(36)}`, 'a sign'],
    [`v1:4x3.0:${b64(36)}`, 'not a whole number'],
    [`v1:4x:${b64(36)}`, 'a missing height'],
    [` v1:4x3:${b64(36)}`, 'a leading blank'],
    [17, 'not a text'],
  ];
  for (const [text, what] of cases) {
    assert.equal(parseTinyPreview(text), null, what);
  }
  // The forgiving reading: white space anywhere, padding left out, leading zeros in the sides.
  const spaced = `v1:004x3:${b64(36).replace(/(.{8})/g, '$1 \n')}`;
  assert.equal(parseTinyPreview(spaced)?.rgb.length, 36);
  assert.deepEqual(forgivingBase64Decode('QQ'), Uint8Array.of(0x41));
  assert.deepEqual(forgivingBase64Decode('QQ=='), Uint8Array.of(0x41));
  assert.equal(forgivingBase64Decode('QQ='), null, 'padding that does not complete a group');
  assert.equal(forgivingBase64Decode('Q'), null);
  assert.deepEqual(forgivingBase64Decode(''), new Uint8Array(0));
});

test('a failed upload\'s text, by substring in this order; anything but a text is the general line', () => {
  const cases = [
    ['сервер отклонил запрос [codec_locked]: кодек закрыт', 'Этот формат пока не поддержан (кодек в разработке).'],
    ['сервер отклонил запрос [forbidden]: нельзя', 'Загрузка этого файла запрещена.'],
    ['сервер отклонил запрос [x]: forbidden and too_large', 'Загрузка этого файла запрещена.'],
    ['сервер отклонил запрос [too_large]: велик', 'Файл слишком большой.'],
    ['сервер отклонил запрос [bad]: max size exceeded', 'Файл слишком большой.'],
    ['codec_locked, forbidden, size', 'Этот формат пока не поддержан (кодек в разработке).'],
    ['Forbidden', 'Не удалось загрузить файл.'],
    ['SIZE', 'Не удалось загрузить файл.'],
    ['KNET_DISCONNECTED: соединение потеряно', 'Не удалось загрузить файл.'],
    ['превышено время ожидания ответа', 'Не удалось загрузить файл.'],
    ['', 'Не удалось загрузить файл.'],
    [new MediaError('canvas.toBlob не отдал данные (webp/jpeg)'), 'Не удалось загрузить файл.'],
    [new Error('size forbidden'), 'Не удалось загрузить файл.'],
    [new TypeError('Failed to fetch'), 'Не удалось загрузить файл.'],
    [null, 'Не удалось загрузить файл.'],
    [undefined, 'Не удалось загрузить файл.'],
  ];
  for (const [failure, want] of cases) {
    assert.equal(uploadErrorText(failure), want, String(failure));
  }
});

test('the attachment records of a picture and of a raw file', () => {
  assert.deepEqual(
    pictureAttachment(-11, 9007199254740991, {
      blurhash: 'v1:4x3:x',
      width: 2560,
      height: 1920,
      fullLength: 1000,
      miniLength: 200,
      filename: 'IMG_1.webp',
    }),
    {
      attachment_id: 0,
      media_kind: 'image',
      mini_ref: 'media/-11/9007199254740991/mini',
      full_ref: 'media/-11/9007199254740991/full',
      blur_ref: null,
      blurhash: 'v1:4x3:x',
      width: 2560,
      height: 1920,
      duration_ms: null,
      waveform: [],
      size_bytes: 1200,
      filename: 'IMG_1.webp',
    },
  );
  const doc = rawAttachment(11, 77, { kind: 'document', size: 4, filename: 'отчёт.pdf' });
  assert.deepEqual(Object.keys(doc), Object.keys(pictureAttachment(1, 1, { fullLength: 0, miniLength: 0 })), 'the keys in one order');
  assert.deepEqual(doc, {
    attachment_id: 0,
    media_kind: 'document',
    mini_ref: null,
    full_ref: 'media/11/77/full',
    blur_ref: null,
    blurhash: null,
    width: null,
    height: null,
    duration_ms: null,
    waveform: [],
    size_bytes: 4,
    filename: 'отчёт.pdf',
  });
});

test('the console lines of an upload, sizes in whole KiB and times in whole milliseconds', () => {
  assert.equal(
    pictureUploadLine({
      name: 'IMG_1.JPG',
      kind: 'image',
      sourceSize: 3 * 1024 * 1024 + 1023,
      fullSize: 204_800,
      miniSize: 20_479,
      previewLength: 55,
      reencodeMs: 120.9,
      packMs: 0.4,
      uploadMs: 31.5,
      totalMs: 152.8,
    }),
    '[media] upload "IMG_1.JPG" (image, конверт): вход=3072КБ → full/mini=200/19КБ blurhash=55б | перекод=120мс упаковка=0мс upload=31мс ИТОГО=152мс',
  );
  assert.equal(
    rawUploadLine({ name: 'отчёт.pdf', kind: 'document', size: 1500, readMs: 1.2, uploadMs: 9.99, totalMs: 11.2 }),
    '[media] upload "отчёт.pdf" (document, raw): вход=1КБ | сериализация=1мс upload=9мс ИТОГО=11мс',
  );
});

test('a player\'s length: the medium\'s own once known, else the record\'s duration_ms, in whole seconds as m:ss', () => {
  const cases = [
    [[3400, null], '0:03'],
    [[65_999, null], '1:05'],
    [[0, null], '0:00'],
    [[3_600_000, null], '60:00'],
    [[null, null], ''],
    [[undefined, undefined], ''],
    [[-5, null], ''],
    [[3400, 2.5], '0:02'],
    [[null, 125.9], '2:05'],
    [[3400, Infinity], '0:03'],
    [[3400, NaN], '0:03'],
    [[3400, 0], '0:03'],
    [[null, Infinity], ''],
  ];
  for (const [[ms, own], want] of cases) assert.equal(playerLength(ms, own), want, `${ms} ${own}`);
});
