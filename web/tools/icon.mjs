// Draws the application icon (a terminal prompt on a rounded emerald tile)
// as a 128 by 128 RGBA PNG, so that no binary lives in the tree.

import { deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), 8 + data.length);
  return out;
}

const clamp01 = (v) => Math.max(0, Math.min(1, v));

function distanceToSegment(px, py, ax, ay, bx, by) {
  const dx = bx - ax;
  const dy = by - ay;
  const t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - (ax + t * dx), py - (ay + t * dy));
}

function roundedBoxDistance(x, y, size, radius, inset) {
  const half = size / 2 - inset;
  const qx = Math.abs(x - size / 2) - (half - radius);
  const qy = Math.abs(y - size / 2) - (half - radius);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - radius;
}

function pixel(x, y, size) {
  const s = size / 128;
  const tile = clamp01(0.5 - roundedBoxDistance(x, y, size, 26 * s, 4 * s));
  if (tile <= 0) return [0, 0, 0, 0];
  const shade = y / size;
  let r = 10 + 8 * shade, g = 20 + 14 * shade, b = 18 + 10 * shade;
  const stroke = 9 * s;
  const chevron = Math.min(
    distanceToSegment(x, y, 36 * s, 42 * s, 60 * s, 64 * s),
    distanceToSegment(x, y, 60 * s, 64 * s, 36 * s, 86 * s));
  const underline = distanceToSegment(x, y, 68 * s, 88 * s, 94 * s, 88 * s);
  const ink = Math.max(clamp01(stroke / 2 - chevron + 0.5), clamp01(stroke / 2 - underline + 0.5));
  const ring = clamp01(1.5 * s - Math.abs(roundedBoxDistance(x, y, size, 26 * s, 6 * s)) + 0.5);
  const glow = Math.max(ink, ring * 0.6);
  r += (52 - r) * glow; g += (211 - g) * glow; b += (153 - b) * glow;
  return [Math.round(r), Math.round(g), Math.round(b), Math.round(255 * tile)];
}

export function renderIconPng(size) {
  const rows = [];
  for (let y = 0; y < size; y += 1) {
    const row = Buffer.alloc(1 + size * 4);
    for (let x = 0; x < size; x += 1) {
      const [r, g, b, a] = pixel(x + 0.5, y + 0.5, size);
      row.set([r, g, b, a], 1 + x * 4);
    }
    rows.push(row);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
