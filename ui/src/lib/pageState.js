// The page's store in the program's memory (the shell's commands keep_page_state and page_state,
// docs/page-bridge.md): what the page must find again when it is loaded anew after its web process
// ended, which takes everything the page held in its own memory with it. Nothing of it is written
// to disk; it ends with the program.
//
// Writes go one at a time, in the order asked, a later value of a key waiting replacing the
// earlier one, so that typing sends no more than one write per answer. A write the shell refuses
// is said once on the console; the page goes on without it.

import { invoke } from './shell.js';

const waiting = new Map();
let writing = null;
let warned = false;

/** Every entry of the store ({key: text}); {} when there is none or it cannot be read. Never fails. */
export async function loadPageState() {
  try {
    const all = await invoke('page_state', {});
    return all !== null && typeof all === 'object' && !Array.isArray(all) ? all : {};
  } catch {
    return {};
  }
}

/** Keeps `value` (a text) under `key` in the store, or forgets the key with null. */
export function keepPageState(key, value) {
  waiting.set(key, value);
  if (!writing) writing = writeWaiting();
}

async function writeWaiting() {
  while (waiting.size > 0) {
    const [key, value] = waiting.entries().next().value;
    waiting.delete(key);
    try {
      await invoke('keep_page_state', { key, value });
    } catch (err) {
      if (!warned) console.warn('[страница] хранилище программы не приняло запись:', key, err);
      warned = true;
    }
  }
  writing = null;
}

/** Resolves once every write asked for so far has been answered. */
export function pageStateWritten() {
  return writing ?? Promise.resolve();
}

/**
 * A Map whose entries are mirrored into the store under `prefix` + key, their values as JSON, so
 * that a page loaded anew takes them back (restore). Keys are texts.
 */
export class MirroredMap extends Map {
  constructor(prefix) {
    super();
    this.prefix = prefix;
  }

  set(key, value) {
    super.set(key, value);
    keepPageState(this.prefix + key, JSON.stringify(value));
    return this;
  }

  delete(key) {
    const had = super.delete(key);
    if (had) keepPageState(this.prefix + key, null);
    return had;
  }

  clear() {
    for (const key of this.keys()) keepPageState(this.prefix + key, null);
    super.clear();
  }

  /** Takes this map's entries of the store (loadPageState's answer) in, without writing them back. */
  restore(all) {
    for (const [key, text] of Object.entries(all)) {
      if (!key.startsWith(this.prefix)) continue;
      try {
        super.set(key.slice(this.prefix.length), JSON.parse(text));
      } catch {
        // Not written by this page: left out.
      }
    }
  }
}
