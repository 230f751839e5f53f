// Pictures re-encoded on the page: decoding, drawing to a canvas and encoding it, the tiny preview
// read back from a 4 x 3 drawing and drawn again as a PNG. The sizes and formats come from
// media.js; this file is what needs a browser.
import {
  FULL_MAX_SIDE,
  FULL_QUALITY,
  MINI_MAX_SIDE,
  MINI_QUALITY,
  MediaError,
  TINY_HEIGHT,
  TINY_WIDTH,
  parseTinyPreview,
  rgbOfRgba,
  scaledSize,
  tinyPreviewText,
} from './media.js';

function canvas(width, height) {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
}

function toBlob(surface, type, quality) {
  return new Promise((resolve) => {
    try {
      surface.toBlob((blob) => resolve(blob), type, quality);
    } catch {
      resolve(null);
    }
  });
}

/**
 * The bitmap drawn at w x h and encoded: WebP where the canvas writes it, else JPEG. A result is
 * taken only when its type is the one asked for: a canvas that cannot write the format hands
 * back a PNG instead, which must never travel under a ".jpg" name.
 */
export async function encodeCanvasImage(bitmap, width, height, quality) {
  const surface = canvas(width, height);
  const ctx = surface.getContext('2d');
  if (!ctx) throw new MediaError('нет 2d-контекста canvas для перекодирования');
  ctx.drawImage(bitmap, 0, 0, width, height);
  const webp = await toBlob(surface, 'image/webp', quality);
  if (webp && webp.type === 'image/webp') {
    return { bytes: new Uint8Array(await webp.arrayBuffer()), extension: 'webp', type: 'image/webp' };
  }
  const jpeg = await toBlob(surface, 'image/jpeg', quality);
  if (jpeg && jpeg.type === 'image/jpeg') {
    return { bytes: new Uint8Array(await jpeg.arrayBuffer()), extension: 'jpg', type: 'image/jpeg' };
  }
  throw new MediaError('canvas.toBlob не отдал данные (webp/jpeg)');
}

/** The 4 x 3 tiny preview of the bitmap (its proportions not kept); "" when nothing can draw. */
export function encodeTinyPreview(bitmap, width = TINY_WIDTH, height = TINY_HEIGHT) {
  const surface = canvas(width, height);
  const ctx = surface.getContext('2d', { willReadFrequently: true });
  if (!ctx) return '';
  ctx.drawImage(bitmap, 0, 0, width, height);
  const { data } = ctx.getImageData(0, 0, width, height);
  return tinyPreviewText(width, height, rgbOfRgba(data));
}

/** A PNG data URL of the tiny preview's pixels, or null when the text is not a tiny preview. */
export function decodeTinyPreview(text) {
  const preview = parseTinyPreview(text);
  if (!preview) return null;
  const { width, height, rgb } = preview;
  const surface = canvas(width, height);
  const ctx = surface.getContext('2d');
  if (!ctx) return null;
  const image = ctx.createImageData(width, height);
  for (let p = 0, q = 0; q < rgb.length; p += 4, q += 3) {
    image.data[p] = rgb[q];
    image.data[p + 1] = rgb[q + 1];
    image.data[p + 2] = rgb[q + 2];
    image.data[p + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
  return surface.toDataURL('image/png');
}

/** The picture's full and mini images, its tiny preview and its full size. */
export async function reencodeImage(file) {
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new MediaError('изображение не декодируется');
  }
  try {
    const full = scaledSize(bitmap.width, bitmap.height, FULL_MAX_SIDE);
    const fullImage = await encodeCanvasImage(bitmap, full.width, full.height, FULL_QUALITY);
    const mini = scaledSize(bitmap.width, bitmap.height, MINI_MAX_SIDE);
    const miniImage = await encodeCanvasImage(bitmap, mini.width, mini.height, MINI_QUALITY);
    return {
      full: fullImage.bytes,
      mini: miniImage.bytes,
      tinyPreview: encodeTinyPreview(bitmap),
      width: full.width,
      height: full.height,
      extension: fullImage.extension,
    };
  } finally {
    bitmap.close();
  }
}
