// Showing the whole of a huge message's text ("Показать полностью") without holding the page.
//
// One paragraph of megabytes laid out at once held the web view for minutes. The text is cut into
// parts of a few thousand characters, each its own block, and the parts are added a batch per
// frame; the batch grows while frames stay short and shrinks when one took long. The blocks are
// styled to skip the layout of what is off the screen (content-visibility), so a part costs its
// layout only when it comes into view, also later, when the window changes size.
//
// The parts end just after a line break where there is one near the end of a part (the cut is
// then where the text breaks anyway), else just after a blank; the characters are all kept, in
// order, so the parts together are the text.

import { USER_INPUT } from './feedView.js';

/** Characters of one part: a few screens of text, laid out in a few milliseconds. */
export const PART_CHARS = 4000;

/**
 * The fewest and the most parts one frame adds, and the frame lengths (ms) that make the batch
 * grow or shrink. Each frame also costs a little for every part already there, so a batch of one
 * on a slow machine would spread a huge text over so many frames that it never seemed to end; the
 * fewest parts still cost only a few milliseconds a frame.
 */
export const BATCH_MIN = 8;
export const BATCH_MAX = 32;
export const FRAME_SHORT_MS = 40;
export const FRAME_LONG_MS = 80;

const isHighSurrogate = (code) => code >= 0xd800 && code <= 0xdbff;

/**
 * The offsets at which the parts of `text` end, the last one text.length: each part at most `size`
 * characters, ending just after the last line break in its second half, else just after its last
 * blank there, else at `size` (moved back by one rather than between the halves of a surrogate
 * pair).
 */
export function partEnds(text, size = PART_CHARS) {
  const ends = [];
  let start = 0;
  while (text.length - start > size) {
    const limit = start + size;
    const half = start + Math.floor(size / 2);
    let end = text.lastIndexOf('\n', limit - 1) + 1;
    if (end <= half) end = text.lastIndexOf(' ', limit - 1) + 1;
    if (end <= half) end = isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
    ends.push(end);
    start = end;
  }
  if (text.length > start || ends.length === 0) ends.push(text.length);
  return ends;
}

/** How many parts the next frame adds, after a frame of `gapMs` with a batch of `batch`. */
export function nextBatch(batch, gapMs) {
  if (gapMs > FRAME_LONG_MS) return Math.max(BATCH_MIN, Math.floor(batch / 2));
  if (gapMs < FRAME_SHORT_MS) return Math.min(BATCH_MAX, batch * 2);
  return batch;
}

/**
 * Adds the parts of `text` through `draw(parts)` (the parts so far, a new array each time), a
 * batch a frame, the first batch at once; `done()` after the last. Answers a function that stops
 * it. `frames` is the page's requestAnimationFrame unless a test brings its own.
 */
export function revealParts(text, draw, done, frames = globalThis) {
  const ends = partEnds(text);
  let shown = [];
  let batch = BATCH_MIN;
  let last = null;
  let stopped = false;

  function step(now) {
    if (stopped) return;
    if (last !== null) batch = nextBatch(batch, now - last);
    last = now;
    const more = [];
    let start = shown.length === 0 ? 0 : ends[shown.length - 1];
    for (let i = shown.length; i < ends.length && more.length < batch; i += 1) {
      more.push(text.slice(start, ends[i]));
      start = ends[i];
    }
    shown = shown.concat(more);
    draw(shown);
    if (shown.length < ends.length) frames.requestAnimationFrame(step);
    else done?.();
  }

  step(null);
  return () => {
    stopped = true;
  };
}

/** The nearest ancestor of `el` that scrolls vertically, or null. */
export function scrollingParent(el) {
  for (let node = el?.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

/**
 * Keeps `el`'s top where it is in its scrolling parent while `el` grows: the reader stays at the
 * place where the cut was, however the page around reacts to the growth (a feed that follows its
 * bottom). The user's own wheel, key, pointer or touch ends it. Answers the function that ends it.
 */
export function keepPlace(el) {
  const scroller = scrollingParent(el);
  if (!scroller || typeof ResizeObserver === 'undefined') return () => {};
  const offset = () => el.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
  const kept = offset();
  // Created after the page's own observers, so it is told after them and has the last word.
  const sizes = new ResizeObserver(() => {
    const moved = offset() - kept;
    if (moved !== 0) scroller.scrollTop += moved;
  });
  sizes.observe(el);
  const end = () => {
    sizes.disconnect();
    for (const type of USER_INPUT) document.removeEventListener(type, end, true);
  };
  for (const type of USER_INPUT) document.addEventListener(type, end, { capture: true, passive: true });
  return end;
}
