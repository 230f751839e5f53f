// The chat view's steps as data: when its feed follows the bottom, when the jump button shows, and
// how much of a long feed is drawn at a time. The view feeds in what it measured and does what
// the answer says; nothing here touches the page.

import { JUMP_PX, REVEAL_STEP, shouldFollow } from './feed.js';

// --- Following the bottom -------------------------------------------------------------------
// The feed is "pinned" while it shows its bottom: then whatever grows (a new message however
// tall, a picture that loads, the composer taking more room) keeps the bottom in view. Only the
// user scrolling up unpins it, or a change not followed. A scroll event comes a frame after the
// scroll it reports, so it may find the feed grown again since (the composer's next line, say):
// a larger distance with the scroll top where it was is that growth, not the user leaving. Nor is
// a pinned feed found a pixel or a few above its bottom with no wheel, key, pointer or touch of
// the user's since it was put there (the engine settling a bubble between frames): it is put back.
// After the user's own hand on the feed, a scroll away from the bottom is theirs, however small.

/** The events of the user's own hand on the page: a scroll after one of them is the user's. */
export const USER_INPUT = Object.freeze(['wheel', 'keydown', 'pointerdown', 'touchstart']);

/** How far above its bottom a pinned feed may be found settled, not scrolled. */
export const SETTLE_PX = 4;

/** A new view: it opens at its bottom once its messages are loaded. */
export function startFollowing() {
  return { pinned: true, loading: true, top: 0, userMoved: false };
}

/**
 * One event on the feed.
 *   {type: "changed", loading, distance}  the list or the loading flag changed, once drawn
 *   {type: "scrolled", distance, top}     a scroll event of the feed
 *   {type: "resized", distance}           the feed or one of its items changed size
 *   {type: "sent"}                        the user sent a message from this view
 *   {type: "atBottom", top}               the view scrolled the feed to its bottom
 *   {type: "placed", top}                 the view moved the scroll top itself, keeping what shows
 *   {type: "left"}                        the view scrolls away from the bottom (go to a message)
 *   {type: "userInput"}                   the user's wheel, key, pointer or touch in the feed
 * Answers {state, bottom (scroll to the bottom now), jump (the jump button shown or not; null
 * leaves it as it is)}.
 */
export function reduceFollow(state, event) {
  switch (event.type) {
    case 'changed': {
      const next = { ...state, loading: event.loading };
      if (event.loading) return { state: next, bottom: false, jump: null };
      const justLoaded = state.loading;
      if (state.pinned || shouldFollow({ loading: false, justLoaded, distance: event.distance })) {
        return { state: next, bottom: true, jump: null };
      }
      return { state: { ...next, pinned: false }, bottom: false, jump: event.distance > JUMP_PX };
    }
    case 'scrolled': {
      if (event.distance >= 1 && state.pinned && !state.userMoved && event.distance <= SETTLE_PX) {
        return { state: { ...state, top: event.top }, bottom: true, jump: null };
      }
      let pinned = state.pinned;
      if (event.distance < 1) pinned = true;
      else if (state.userMoved || event.top < state.top - 1) pinned = false;
      return { state: { ...state, pinned, top: event.top }, bottom: false, jump: event.distance > JUMP_PX };
    }
    case 'resized':
      if (state.pinned && !state.loading) return { state, bottom: true, jump: null };
      return { state, bottom: false, jump: event.distance > JUMP_PX };
    case 'sent':
      return { state: { ...state, pinned: true }, bottom: true, jump: null };
    case 'atBottom':
      return { state: { ...state, pinned: true, top: event.top, userMoved: false }, bottom: false, jump: false };
    case 'placed':
      return { state: { ...state, top: event.top }, bottom: false, jump: null };
    case 'left':
      return { state: { ...state, pinned: false }, bottom: false, jump: null };
    case 'userInput':
      return { state: { ...state, userMoved: true }, bottom: false, jump: null };
    default:
      return { state, bottom: false, jump: null };
  }
}

// --- Drawing a long feed --------------------------------------------------------------------
// A long feed is drawn from its newest items (drawnItems in feed.js); the older ones follow a step
// at a time, a frame apart, once the first drawing is on the screen.

/**
 * How many of the oldest items still wait after the first drawing: all that were not drawn,
 * unless the drawn part does not fill the view (`scrollHeight` under the view's `clientHeight` and
 * the jump distance): then one step more is drawn at once, so that its top is not left empty.
 */
export function firstHidden(waiting, scrollHeight, clientHeight) {
  const short = waiting > 0 && scrollHeight < clientHeight + JUMP_PX;
  return short ? Math.max(0, waiting - REVEAL_STEP) : waiting;
}

/** The items still waiting after one more step. */
export function nextHidden(hidden) {
  return Math.max(0, hidden - REVEAL_STEP);
}
