// The recording tests' hands and eyes: Chromium's made-up camera and microphone (see browser.js),
// watched by a spy on the page's device requests, recorders, data labels and one-second timers.

/**
 * Installs the spy in the page: every capture request and the tracks it gave, every recorder's
 * options, the type of every piece of data made, and the one-second intervals set and cleared.
 */
export function watchDevices(page) {
  return page.evaluate(() => {
    const seen = { requests: [], streams: [], recorders: [], blobTypes: [], intervals: [], cleared: [] };
    window.__rec = seen;
    const devices = navigator.mediaDevices;
    const ask = devices.getUserMedia.bind(devices);
    devices.getUserMedia = async (constraints) => {
      seen.requests.push(JSON.parse(JSON.stringify(constraints)));
      const stream = await ask(constraints);
      seen.streams.push(stream);
      return stream;
    };
    const Recorder = window.MediaRecorder;
    window.MediaRecorder = class extends Recorder {
      constructor(stream, options) {
        super(stream, options);
        seen.recorders.push(options === undefined ? null : { ...options });
      }
    };
    const RealBlob = window.Blob;
    window.Blob = class extends RealBlob {
      constructor(parts, options) {
        super(parts, options);
        seen.blobTypes.push(this.type);
      }
    };
    const setInterval = window.setInterval.bind(window);
    const clearInterval = window.clearInterval.bind(window);
    window.setInterval = (fn, ms, ...rest) => {
      const id = setInterval(fn, ms, ...rest);
      if (ms === 1000) seen.intervals.push(id);
      return id;
    };
    window.clearInterval = (id) => {
      seen.cleared.push(id);
      return clearInterval(id);
    };
  });
}

/** What the spy saw: requests, each stream's tracks {kind, state}, recorder options, data types. */
export const devicesSeen = (page) =>
  page.evaluate(() => {
    const seen = window.__rec;
    return {
      requests: seen.requests,
      tracks: seen.streams.map((s) => s.getTracks().map((t) => ({ kind: t.kind, state: t.readyState }))),
      recorders: seen.recorders,
      blobTypes: seen.blobTypes,
      // Every one-second interval set, and whether it was cleared again.
      intervals: seen.intervals.map((id) => seen.cleared.includes(id)),
    };
  });

/** Chooses "Голосовое" or "Кружок" in the attach menu. */
export async function chooseRecording(page, label) {
  if ((await page.locator('.attach').count()) === 0) await page.click('.composer__attach');
  await page.click(`.attach__item:has-text("${label}")`);
}

/** The strip as shown: its label and time, or null without one. */
export const strip = (page) =>
  page.evaluate(() => {
    const el = document.querySelector('.composer__rec');
    if (!el) return null;
    return {
      label: el.querySelector('.composer__reclabel').textContent,
      time: el.querySelector('.composer__rectime').textContent,
    };
  });

/** The first bytes of a recording that Chromium writes as WebM (EBML). */
export const EBML = [0x1a, 0x45, 0xdf, 0xa3];
