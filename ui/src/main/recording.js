// Voice and round-video recording as plain rules: what each kind asks of the devices, which
// recorder format it asks for, how its data is typed and named, and the strip's running time.
// The recorder and the devices themselves are the composer's (attachments.svelte.js).

export const RECORDING_TICK_MS = 1000;

export const CAPTURE_ERROR_TEXT =
  'Не удалось получить доступ к микрофону/камере. Проверьте, что устройство подключено и доступ разрешён.';
export const CAPTURE_CONSOLE_LINE = '[capture] getUserMedia не удался:';

const KINDS = Object.freeze({
  voice: Object.freeze({
    capture: { audio: true },
    format: 'audio/webm;codecs=opus',
    type: 'audio/webm',
    uploadName: 'voice.webm',
    nameLabel: 'Голосовое',
    stripLabel: 'Запись голоса',
  }),
  video_message: Object.freeze({
    capture: { audio: true, video: { width: { ideal: 480 }, height: { ideal: 480 }, facingMode: 'user' } },
    format: 'video/webm;codecs=vp8,opus',
    type: 'video/webm',
    uploadName: 'circle.webm',
    nameLabel: 'Видео-кружок',
    stripLabel: 'Запись видео',
  }),
});

/** The table's row of a recording kind ("voice" or "video_message"); throws for anything else. */
export function recordingKind(kind) {
  const row = Object.hasOwn(KINDS, kind) ? KINDS[kind] : null;
  if (!row) throw new Error(`unknown recording kind: ${String(kind)}`);
  return row;
}

/** The capture request of a kind, fresh each time (the platform may keep what it is given). */
export function captureRequest(kind) {
  return structuredClone(recordingKind(kind).capture);
}

/**
 * The recorder's options: the kind's format when the recorder reports it as supported, otherwise
 * none, so that the recorder takes its default. A query that throws counts as "not supported".
 *   isTypeSupported(format) -> boolean, the recorder's own query
 */
export function recorderOptions(kind, isTypeSupported) {
  const { format } = recordingKind(kind);
  let supported = false;
  try {
    supported = typeof isTypeSupported === 'function' && isTypeSupported(format) === true;
  } catch {
    supported = false;
  }
  return supported ? { mimeType: format } : undefined;
}

/** Whether the recorder's delivery carries data worth keeping: at least one byte. */
export function keepsChunk(data) {
  return data != null && Number(data.size) >= 1;
}

/**
 * The recorded chunks joined in order into one piece of data, typed as the kind says whatever
 * format the recorder wrote (a recorder without the requested format still gives the WebM label).
 */
export function recordedData(chunks, kind) {
  return new Blob(chunks, { type: recordingKind(kind).type });
}

/** Minutes, ":" and two digits of seconds; minutes without leading zeros ("0:07", "10:00"). */
export function formatElapsed(seconds) {
  const whole = Math.max(0, Math.trunc(Number(seconds) || 0));
  const minutes = Math.trunc(whole / 60);
  return `${minutes}:${String(whole % 60).padStart(2, '0')}`;
}
