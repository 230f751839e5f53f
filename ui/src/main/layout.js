// Column widths of the main screen and the placement arithmetic its handles and menus share.
// Pure functions: the components hand in rectangles and sizes, nothing here touches the page.

/** Fractions of the columns area (the window less the rail). */
export const LEFT_RANGE = Object.freeze({ min: 0.16, max: 0.35, fallback: 0.24 });
export const RIGHT_RANGE = Object.freeze({ min: 0.16, max: 0.3, fallback: 0.22 });

/** One arrow-key step of a splitter. */
export const KEY_STEP = 0.02;

/** Distance kept from the window's edges by a menu placed at the pointer, in CSS pixels. */
export const MENU_MARGIN = 4;

/** The ratio limited to its range; anything that is not a number gives the range's default. */
export function clampRatio(value, range) {
  if (typeof value !== 'number' || Number.isNaN(value)) return range.fallback;
  return Math.min(range.max, Math.max(range.min, value));
}

/**
 * The column layout a stored record gives: its ratios clamped into their ranges, or the defaults
 * when nothing usable is stored.
 */
export function columnsFromLayout(record) {
  return {
    leftRatio: clampRatio(record?.leftRatio, LEFT_RANGE),
    rightRatio: clampRatio(record?.rightRatio, RIGHT_RANGE),
    infoOpen: record?.infoOpen === true,
  };
}

/** 0.24 gives "24.000%". */
export function ratioPercent(ratio) {
  return `${(ratio * 100).toFixed(3)}%`;
}

/**
 * The least widths of the two side columns, in rem: in the left one the new-chat panel's buttons
 * stay in their card and its longest placeholder ("ID группы для вступления") is not cut, and a
 * chat row's title keeps a dozen letters; in the right one the information panel's four media
 * tabs fit one row. Where the ratio gives more, the ratio counts.
 */
export const LEFT_FLOOR_REM = 19.5;
export const RIGHT_FLOOR_REM = 19.5;

/**
 * The least width of the screen (the rail included, in rem) that holds the rail, both side columns
 * at their floors and the chat view with its composer's row (three tools and the field with its
 * placeholder, 25.5rem). Below it the information panel, while shown, takes the chat list's place;
 * MainScreen.svelte's container query has the same number.
 */
export const THREE_COLUMNS_REM = 68.5;

/** A side column's width: its ratio of the columns area, never under its floor. */
export function columnWidth(ratio, floorRem) {
  return `max(${ratioPercent(ratio)}, ${floorRem}rem)`;
}

/**
 * The columns area's inline style: the widths of the side columns as custom properties, which the
 * grid (the right column only while the panel is shown) and the splitters take.
 */
export function columnsStyle(leftRatio, rightRatio) {
  return `--cols-left: ${columnWidth(leftRatio, LEFT_FLOOR_REM)}; --cols-right: ${columnWidth(rightRatio, RIGHT_FLOOR_REM)}`;
}

/**
 * The ratio a pointer at `x` gives a splitter on `side`, from the columns area's rectangle. With
 * no rectangle or no width the current ratio comes back unchanged.
 */
export function ratioFromPointer(side, rect, x, current, range) {
  if (!rect || !(rect.width > 0)) return current;
  const raw = side === 'left' ? (x - rect.left) / rect.width : (rect.right - x) / rect.width;
  return clampRatio(raw, range);
}

/**
 * The ratio after an arrow key, or null for a key the splitter leaves alone. The arrows move the
 * border, so on the right-hand splitter they work the other way round on its ratio.
 */
export function ratioFromKey(side, key, ratio, range) {
  let direction;
  if (key === 'ArrowLeft') direction = -1;
  else if (key === 'ArrowRight') direction = 1;
  else return null;
  if (side === 'right') direction = -direction;
  return clampRatio(ratio + direction * KEY_STEP, range);
}

/** Whole percentages for a separator's accessible values. */
export function ariaPercent(ratio) {
  return Math.round(ratio * 100);
}

/**
 * Where a menu of the measured `size` opens for a pointer at `point`: at the pointer, moved in
 * so that it ends `margin` inside the window, and never closer than `margin` to the top left.
 */
export function placeAtPointer(point, size, viewport, margin = MENU_MARGIN) {
  return {
    left: Math.max(margin, Math.min(point.x, viewport.width - size.width - margin)),
    top: Math.max(margin, Math.min(point.y, viewport.height - size.height - margin)),
  };
}
