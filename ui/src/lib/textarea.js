// A text area that grows with its content up to a number of lines, its height written in rem so
// that a later change of the interface scale resizes it too.

/**
 * The height for content of `scrollHeight` (which counts the vertical padding): the content up
 * to `maxRows` lines plus the padding, the borders on top (border-box sizing), so that `maxRows`
 * lines are fully visible before the scroll bar appears. In rem of `rootPx` (1 when that could
 * not be read).
 *   m {scrollHeight, linePx, paddingPx, bordersPx, rootPx}
 */
export function areaHeight({ scrollHeight, linePx, paddingPx, bordersPx, rootPx }, maxRows) {
  const root = Number.isFinite(rootPx) && rootPx > 0 ? rootPx : 1;
  const limit = linePx * maxRows + paddingPx;
  return {
    height: `${(Math.min(scrollHeight, limit) + bordersPx) / root}rem`,
    scroll: scrollHeight > limit + 0.5,
  };
}

/** Sizes `area` to its content, at most `maxRows` lines, scrolling beyond them. */
export function fitArea(area, maxRows) {
  area.style.height = 'auto';
  const rootPx = parseFloat(getComputedStyle(document.documentElement).fontSize);
  const style = getComputedStyle(area);
  const px = (value) => parseFloat(value) || 0;
  const { height, scroll } = areaHeight(
    {
      scrollHeight: area.scrollHeight,
      linePx: px(style.lineHeight) || (rootPx || 16) * 1.5,
      paddingPx: px(style.paddingTop) + px(style.paddingBottom),
      bordersPx: px(style.borderTopWidth) + px(style.borderBottomWidth),
      rootPx,
    },
    maxRows,
  );
  area.style.height = height;
  area.style.overflowY = scroll ? 'auto' : 'hidden';
}
