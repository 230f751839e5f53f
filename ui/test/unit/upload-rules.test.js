import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MediaTooLarge, answerArrayLength, checkOneAnswer, largestFittingSize, uploadErrorText } from '../../src/main/media.js';
import { withDuration } from '../../src/main/mp4Duration.js';

test('the answer array is as long as its text: digits, commas and brackets', () => {
  for (const list of [[], [0], [9, 10], [99, 100], [255, 0, 255]]) {
    assert.equal(answerArrayLength(Uint8Array.from(list)), JSON.stringify(list).length, JSON.stringify(list));
  }
});

test('what one answer carries: 16,776,192 characters of array fit, one more does not; the refusal names the sizes', () => {
  const filled = (n, b, last) => {
    const out = new Uint8Array(n + last.length).fill(b);
    out.set(last, n);
    return out;
  };
  // "[" + 4,194,047 * "255," + "42]" and "[" + 8,388,094 * "9," + "99]": exactly at the limit.
  for (const atLimit of [filled(4_194_047, 255, [42]), filled(8_388_094, 9, [99])]) {
    assert.equal(answerArrayLength(atLimit), 16_776_192);
    assert.doesNotThrow(() => checkOneAnswer(atLimit));
    const longer = new Uint8Array(atLimit.length + 1);
    longer.set(atLimit);
    assert.throws(
      () => checkOneAnswer(new Uint8Array(3), longer),
      (err) => err instanceof MediaTooLarge && err.size === longer.length && err.largest === atLimit.length,
    );
  }
  assert.equal(largestFittingSize(new Uint8Array(5_000_000).fill(200)), 4_194_047);
  assert.equal(
    uploadErrorText(new MediaTooLarge(4_718_592, 4_698_000)),
    'Файл слишком большой (4.5 МБ): получатель не сможет его скачать. Такой файл можно отправить размером не больше 4.4 МБ.',
  );
  assert.equal(
    new MediaTooLarge(2000, 1500).message,
    'Файл слишком большой (2.0 КБ): получатель не сможет его скачать. Такой файл можно отправить размером не больше 1.4 КБ.',
  );
});

// --- A fragmented MP4 as the web view's recorder writes it -------------------------------------

const u32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const u64 = (n) => [...u32(Math.floor(n / 2 ** 32)), ...u32(n >>> 0)];
const box = (type, ...parts) => {
  const body = parts.flat();
  return [...u32(8 + body.length), ...[...type].map((c) => c.charCodeAt(0)), ...body];
};
const full = (type, version, flags, ...fields) => box(type, [version, 0, (flags >> 8) & 255, flags & 255], ...fields);
const zeros = (n) => new Array(n).fill(0);

// Headers with durations of 0 (or, `stale`, the first fragment's), version 0 or 1.
function movie({ version = 0, tracks, stale = 0 }) {
  const times = (v) => zeros(v === 1 ? 16 : 8);
  const dur = (v, n) => (v === 1 ? u64(n) : u32(n));
  const traks = tracks.map((t) =>
    box(
      'trak',
      full('tkhd', version, 3, times(version), u32(t.id), zeros(4), dur(version, stale), zeros(60)),
      box('mdia', full('mdhd', version, 0, times(version), u32(t.timescale), dur(version, stale), zeros(4))),
    ),
  );
  const trex = tracks.map((t) => full('trex', 0, 0, u32(t.id), u32(1), u32(t.defaultDuration ?? 0), zeros(8)));
  return [
    ...box('ftyp', [...'mp42'].map((c) => c.charCodeAt(0)), zeros(4)),
    ...box(
      'moov',
      full('mvhd', version, 0, times(version), u32(1000), dur(version, stale), zeros(80)),
      ...traks,
      box('mvex', full('mehd', 1, 0, u64(stale)), ...trex),
    ),
  ];
}

// One fragment of a track: its start and its samples' durations (or a count of default ones).
function fragment({ id, start, durations, count, tfhdDefault }) {
  const tfhd = tfhdDefault === undefined ? full('tfhd', 0, 0, u32(id)) : full('tfhd', 0, 8, u32(id), u32(tfhdDefault));
  const trun = durations
    ? full('trun', 0, 0x301, u32(durations.length), u32(0), durations.flatMap((d) => [...u32(d), ...u32(10)]))
    : full('trun', 0, 0x201, u32(count), u32(0), zeros(4 * count));
  return [...box('moof', full('mfhd', 0, 0, u32(1)), box('traf', tfhd, full('tfdt', 0, 0, u32(start)), trun)), ...box('mdat', zeros(16))];
}

// What the headers say after the writer: movie, then per track [track header, media header], and
// the fragment-duration box.
function headers(bytes) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const find = (type, from = 0) => {
    for (let i = from; i + 4 <= bytes.length; i += 1) {
      if (String.fromCharCode(...bytes.subarray(i, i + 4)) === type) return i + 4;
    }
    return -1;
  };
  const read = (at, wide) => (wide ? Number(v.getBigUint64(at)) : v.getUint32(at));
  const mvhd = find('mvhd');
  const wide = bytes[mvhd] === 1;
  const out = { movie: read(mvhd + 4 + (wide ? 16 : 8) + 4, wide), tracks: [] };
  for (let at = find('tkhd'); at >= 0; at = find('tkhd', at)) {
    const mdhd = find('mdhd', at);
    out.tracks.push([read(at + 4 + (wide ? 16 : 8) + 8, wide), read(mdhd + 4 + (wide ? 16 : 8) + 4, wide)]);
  }
  out.mehd = Number(v.getBigUint64(find('mehd') + 4));
  return out;
}

test('a recording of fragmented MP4 gets its true length in its headers, in place', () => {
  const audio = { id: 1, timescale: 44100 };
  const video = { id: 2, timescale: 3000, defaultDuration: 100 };
  const cases = [
    {
      what: 'voice: three fragments, the last one written twice',
      file: [
        ...movie({ tracks: [audio], stale: 1800 }),
        ...fragment({ id: 1, start: 1, durations: new Array(43).fill(1024) }),
        ...fragment({ id: 1, start: 44033, durations: new Array(43).fill(1024) }),
        ...fragment({ id: 1, start: 88065, durations: new Array(16).fill(1024) }),
        ...fragment({ id: 1, start: 88065, durations: new Array(16).fill(1024) }),
      ],
      // 104,448 samples at 44.1 kHz are 2.368 s, 2368 in the movie's thousandths.
      want: { movie: 2368, tracks: [[2368, 104_448]], mehd: 2368 },
    },
    {
      what: 'round video: the longer track sets the movie; default durations from trex and tfhd',
      version: 1,
      file: [
        ...movie({ version: 1, tracks: [video, audio] }),
        ...fragment({ id: 2, start: 0, count: 30 }),
        ...fragment({ id: 1, start: 0, durations: new Array(43).fill(1024) }),
        ...fragment({ id: 2, start: 3000, count: 12, tfhdDefault: 250 }),
      ],
      // 3000 + 12 * 250 at 3 kHz are 2 s; 44,032 samples at 44.1 kHz 998 ms.
      want: { movie: 2000, tracks: [[2000, 6000], [998, 44_032]], mehd: 2000 },
    },
    {
      what: 'voice whose last fragment was cut short: the complete fragments count',
      file: [
        ...movie({ tracks: [audio], stale: 1800 }),
        ...fragment({ id: 1, start: 0, durations: new Array(43).fill(1024) }),
        ...fragment({ id: 1, start: 44032, durations: new Array(43).fill(1024) }).slice(0, -10),
      ],
      // 44,032 samples at 44.1 kHz are 998 ms.
      want: { movie: 998, tracks: [[998, 44_032]], mehd: 998 },
    },
  ];
  for (const c of cases) {
    const bytes = Uint8Array.from(c.file);
    const before = bytes.length;
    const out = withDuration(bytes);
    assert.equal(out.length, before, `${c.what}: nothing moved`);
    assert.deepEqual(headers(out), c.want, c.what);
  }
});

test('anything else comes back as it was: WebM, a file without fragments, a box that runs past the end', () => {
  const webm = Uint8Array.from([0x1a, 0x45, 0xdf, 0xa3, ...zeros(40)]);
  const unfragmented = Uint8Array.from(movie({ tracks: [{ id: 1, timescale: 1000 }] }));
  const truncated = Uint8Array.from([...movie({ tracks: [{ id: 1, timescale: 1000 }] }), ...fragment({ id: 1, start: 0, durations: [500] })]).subarray(0, -30);
  for (const [what, bytes] of [['WebM', webm], ['no fragments', unfragmented], ['truncated', truncated]]) {
    const copy = Uint8Array.from(bytes);
    assert.deepEqual(withDuration(bytes), copy, what);
  }
});
