// Draws the program's logo (public/korvenna.png): a gold letter К with a red and green sprig on a
// black ground, 256 x 256, RGBA. Run with node; it writes the file and needs no packages.
import { deflateSync } from 'node:zlib';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const SIZE = 256;
const SAMPLES = 4; // per axis, for smooth edges

const GOLD = [214, 170, 64];
const GOLD_LIGHT = [246, 214, 120];
const RED = [196, 42, 48];
const GREEN = [46, 132, 74];
const BLACK = [12, 12, 14];

function segmentDistance(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = Math.max(0, Math.min(1, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Shapes in drawing order; each answers whether a point is inside and its colour there.
const shapes = [
  // The letter: a stem and two arms with round ends.
  { colour: () => GOLD_LIGHT, inside: (x, y) => segmentDistance(x, y, 88, 60, 88, 196) <= 15 },
  { colour: () => GOLD, inside: (x, y) => segmentDistance(x, y, 100, 132, 174, 60) <= 13 },
  { colour: () => GOLD, inside: (x, y) => segmentDistance(x, y, 112, 122, 178, 196) <= 13 },
  // A sprig along the right: leaves as ellipses, berries as discs.
  ...[
    [196, 104, 0.7],
    [206, 140, -0.6],
    [190, 168, 0.9],
  ].map(([cx, cy, angle]) => ({
    colour: () => GREEN,
    inside: (x, y) => {
      const c = Math.cos(angle);
      const s = Math.sin(angle);
      const u = (x - cx) * c + (y - cy) * s;
      const v = -(x - cx) * s + (y - cy) * c;
      return (u * u) / (15 * 15) + (v * v) / (7 * 7) <= 1;
    },
  })),
  ...[
    [212, 88, 8],
    [220, 120, 7],
    [206, 188, 8],
    [62, 210, 6],
    [48, 190, 5],
  ].map(([cx, cy, r]) => ({ colour: () => RED, inside: (x, y) => Math.hypot(x - cx, y - cy) <= r })),
  // A thin gold frame inside the edge.
  {
    colour: () => GOLD,
    inside: (x, y) => {
      const d = Math.min(x, y, SIZE - x, SIZE - y);
      return d >= 10 && d <= 14;
    },
  },
];

function pixel(x, y) {
  const sum = [0, 0, 0];
  for (let sy = 0; sy < SAMPLES; sy++) {
    for (let sx = 0; sx < SAMPLES; sx++) {
      const px = x + (sx + 0.5) / SAMPLES;
      const py = y + (sy + 0.5) / SAMPLES;
      let colour = BLACK;
      for (const shape of shapes) if (shape.inside(px, py)) colour = shape.colour(px, py);
      for (let i = 0; i < 3; i++) sum[i] += colour[i];
    }
  }
  const n = SAMPLES * SAMPLES;
  return sum.map((v) => Math.round(v / n));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

const raw = Buffer.alloc(SIZE * (1 + SIZE * 4));
for (let y = 0; y < SIZE; y++) {
  const row = y * (1 + SIZE * 4);
  raw[row] = 0; // no filter
  for (let x = 0; x < SIZE; x++) {
    const [r, g, b] = pixel(x, y);
    raw.set([r, g, b, 255], row + 1 + x * 4);
  }
}

const header = Buffer.alloc(13);
header.writeUInt32BE(SIZE, 0);
header.writeUInt32BE(SIZE, 4);
header[8] = 8; // bit depth
header[9] = 6; // RGBA
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', header),
  chunk('IDAT', deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);

const out = fileURLToPath(new URL('../public/korvenna.png', import.meta.url));
writeFileSync(out, png);
console.log(`${out}: ${png.length} bytes`);
