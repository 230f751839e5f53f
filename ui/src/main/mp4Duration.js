// The length of a fragmented MP4 recording, written into its headers.
//
// The web view's recorder writes fragmented MP4: a movie header whose durations are 0 (or only
// the first fragment's), then the samples in movie fragments. Players then show a wrong length.
// Here the true length is summed from the fragments' sample durations and written into the
// movie header, each track header and each media header (and the fragment-duration box where
// there is one), in place: no box changes its size, so every offset in the file stays right.
// Anything that is not such a file comes back untouched.

const text4 = (b, at) => String.fromCharCode(b[at], b[at + 1], b[at + 2], b[at + 3]);

/**
 * The boxes between `start` and `end`: {type, start (of the header), body, end}; null when one
 * does not end within them, or, with `upToBroken`, the boxes before it.
 */
function boxes(b, view, start, end, upToBroken = false) {
  const out = [];
  let at = start;
  while (at + 8 <= end) {
    let size = view.getUint32(at);
    let body = at + 8;
    if (size === 1) {
      if (at + 16 > end) return upToBroken ? out : null;
      size = Number(view.getBigUint64(at + 8));
      body = at + 16;
    } else if (size === 0) {
      size = end - at;
    }
    if (size < body - at || at + size > end) return upToBroken ? out : null;
    out.push({ type: text4(b, at + 4), start: at, body, end: at + size });
    at += size;
  }
  return out;
}

const child = (list, type) => list?.find((x) => x.type === type) ?? null;

// A full box's version; its fields start 4 bytes after the body.
const version = (b, box) => b[box.body];

function readUint(view, at, wide) {
  return wide ? Number(view.getBigUint64(at)) : view.getUint32(at);
}

function writeUint(view, at, wide, value) {
  if (wide) view.setBigUint64(at, BigInt(value));
  else view.setUint32(at, Math.min(value, 0xffffffff));
}

// Where a header's timescale and duration sit: mvhd and mdhd alike, tkhd has no timescale.
function timedHeader(b, view, box) {
  const wide = version(b, box) === 1;
  const fields = box.body + 4 + (wide ? 16 : 8); // after creation and modification times
  return { wide, timescale: view.getUint32(fields), durationAt: fields + 4 };
}

function trackHeader(b, view, box) {
  const wide = version(b, box) === 1;
  const fields = box.body + 4 + (wide ? 16 : 8);
  return { wide, trackId: view.getUint32(fields), durationAt: fields + 8 };
}

/** Per track: the earliest start and the latest end its fragments give, in its own timescale. */
function fragmentSpans(b, view, top, defaults) {
  const spans = new Map();
  const running = new Map();
  for (const moof of top.filter((x) => x.type === 'moof')) {
    for (const traf of (boxes(b, view, moof.body, moof.end) ?? []).filter((x) => x.type === 'traf')) {
      const parts = boxes(b, view, traf.body, traf.end) ?? [];
      const tfhd = child(parts, 'tfhd');
      if (!tfhd) continue;
      const flags = view.getUint32(tfhd.body) & 0xffffff;
      const trackId = view.getUint32(tfhd.body + 4);
      let at = tfhd.body + 8;
      if (flags & 0x01) at += 8;
      if (flags & 0x02) at += 4;
      const fallback = flags & 0x08 ? view.getUint32(at) : (defaults.get(trackId) ?? 0);
      const tfdt = child(parts, 'tfdt');
      let start = running.get(trackId) ?? 0;
      if (tfdt) start = readUint(view, tfdt.body + 4, version(b, tfdt) === 1);
      let total = 0;
      for (const trun of parts.filter((x) => x.type === 'trun')) {
        const tflags = view.getUint32(trun.body) & 0xffffff;
        const count = view.getUint32(trun.body + 4);
        let p = trun.body + 8;
        if (tflags & 0x01) p += 4;
        if (tflags & 0x04) p += 4;
        const each = [0x100, 0x200, 0x400, 0x800].filter((f) => tflags & f).length * 4;
        if (!(tflags & 0x100)) {
          total += count * fallback;
          continue;
        }
        for (let i = 0; i < count && p + 4 <= trun.end; i += 1, p += each) total += view.getUint32(p);
      }
      const end = start + total;
      running.set(trackId, end);
      const span = spans.get(trackId);
      spans.set(trackId, span ? { start: Math.min(span.start, start), end: Math.max(span.end, end) } : { start, end });
    }
  }
  return spans;
}

/**
 * The recording's bytes with its true length written in (the same array, changed in place), or
 * the bytes as they were when they are not a fragmented MP4 this can read.
 */
export function withDuration(bytes) {
  try {
    return writeDuration(bytes);
  } catch {
    return bytes;
  }
}

function writeDuration(b) {
  if (b.length < 16 || text4(b, 4) !== 'ftyp') return b;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  // The recorder's last fragment may be cut short: the complete ones before it still give the
  // length, and a fragment whose media data is not all there does not count.
  const top = boxes(b, view, 0, b.length, true);
  if ((top.at(-1)?.end ?? 0) < b.length && top.at(-1)?.type === 'moof') top.pop();
  const moov = child(top, 'moov');
  if (!moov || !top.some((x) => x.type === 'moof')) return b;
  const inMoov = boxes(b, view, moov.body, moov.end);
  const mvhdBox = child(inMoov, 'mvhd');
  if (!mvhdBox) return b;
  const mvhd = timedHeader(b, view, mvhdBox);
  if (mvhd.timescale === 0) return b;

  const mvex = child(inMoov, 'mvex');
  const inMvex = mvex ? boxes(b, view, mvex.body, mvex.end) : [];
  const defaults = new Map();
  for (const trex of (inMvex ?? []).filter((x) => x.type === 'trex')) {
    defaults.set(view.getUint32(trex.body + 4), view.getUint32(trex.body + 12));
  }
  const spans = fragmentSpans(b, view, top, defaults);

  const writes = [];
  let movie = 0;
  for (const trak of inMoov.filter((x) => x.type === 'trak')) {
    const inTrak = boxes(b, view, trak.body, trak.end);
    const tkhdBox = child(inTrak, 'tkhd');
    const mdia = child(inTrak, 'mdia');
    const mdhdBox = mdia ? child(boxes(b, view, mdia.body, mdia.end), 'mdhd') : null;
    if (!tkhdBox || !mdhdBox) continue;
    const tkhd = trackHeader(b, view, tkhdBox);
    const mdhd = timedHeader(b, view, mdhdBox);
    const span = spans.get(tkhd.trackId);
    if (!span || mdhd.timescale === 0) continue;
    const media = span.end - span.start;
    const inMovie = Math.round((media * mvhd.timescale) / mdhd.timescale);
    writes.push([mdhd.durationAt, mdhd.wide, media], [tkhd.durationAt, tkhd.wide, inMovie]);
    movie = Math.max(movie, inMovie);
  }
  if (movie === 0) return b;
  writes.push([mvhd.durationAt, mvhd.wide, movie]);
  const mehd = child(inMvex, 'mehd');
  if (mehd) writes.push([mehd.body + 4, version(b, mehd) === 1, movie]);
  for (const [at, wide, value] of writes) writeUint(view, at, wide, value);
  return b;
}
