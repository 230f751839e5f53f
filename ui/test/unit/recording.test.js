import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  captureRequest,
  formatElapsed,
  keepsChunk,
  recordedData,
  recorderOptions,
  recordingKind,
} from '../../src/main/recording.js';
import { rawAttachment } from '../../src/main/media.js';

test('the strip\'s time: minutes without leading zeros, ":" and two digits of seconds', () => {
  const cases = [
    [0, '0:00'],
    [7, '0:07'],
    [59, '0:59'],
    [60, '1:00'],
    [65, '1:05'],
    [599, '9:59'],
    [600, '10:00'],
    [3599, '59:59'],
    [3600, '60:00'],
    [6001, '100:01'],
  ];
  for (const [seconds, text] of cases) assert.equal(formatElapsed(seconds), text, `${seconds} s`);
});

test('each kind\'s capture request, requested format, type label, upload name and labels', () => {
  const cases = [
    {
      kind: 'voice',
      capture: { audio: true },
      format: 'audio/webm;codecs=opus',
      type: 'audio/webm',
      uploadName: 'voice.webm',
      nameLabel: 'Голосовое',
      stripLabel: 'Запись голоса',
    },
    {
      kind: 'video_message',
      capture: { audio: true, video: { width: { ideal: 480 }, height: { ideal: 480 }, facingMode: 'user' } },
      format: 'video/webm;codecs=vp8,opus',
      type: 'video/webm',
      uploadName: 'circle.webm',
      nameLabel: 'Видео-кружок',
      stripLabel: 'Запись видео',
    },
  ];
  for (const { kind, capture, ...row } of cases) {
    assert.deepEqual(captureRequest(kind), capture, kind);
    const { format, type, uploadName, nameLabel, stripLabel } = recordingKind(kind);
    assert.deepEqual({ format, type, uploadName, nameLabel, stripLabel }, row, kind);
  }
  // The platform may keep or change what it was asked with; the next recording asks afresh.
  captureRequest('video_message').video.width.ideal = 1;
  assert.equal(captureRequest('video_message').video.width.ideal, 480);
  for (const other of ['image', 'audio', '', null, undefined, 'toString', '__proto__']) {
    assert.throws(() => recordingKind(other), /unknown recording kind/, String(other));
  }
});

test('the recorder\'s format: the kind\'s own when the recorder supports it, else the recorder\'s default', () => {
  const asked = [];
  const supports = (list) => (format) => {
    asked.push(format);
    return list.includes(format);
  };
  const cases = [
    ['voice', supports(['audio/webm;codecs=opus']), { mimeType: 'audio/webm;codecs=opus' }],
    ['video_message', supports(['video/webm;codecs=vp8,opus']), { mimeType: 'video/webm;codecs=vp8,opus' }],
    // A recorder that writes only MP4 (WebKitGTK on GStreamer 1.22): its default.
    ['voice', supports(['audio/mp4']), undefined],
    ['video_message', supports(['audio/webm;codecs=opus']), undefined],
    ['voice', () => 'yes', undefined],
    ['voice', () => {
      throw new Error('no query');
    }, undefined],
    ['voice', undefined, undefined],
  ];
  for (const [kind, query, options] of cases) assert.deepEqual(recorderOptions(kind, query), options, `${kind}`);
  assert.deepEqual(asked.slice(0, 4), ['audio/webm;codecs=opus', 'video/webm;codecs=vp8,opus', 'audio/webm;codecs=opus', 'video/webm;codecs=vp8,opus']);
});

test('chunks: only deliveries with at least one byte are kept', () => {
  const cases = [
    [new Blob([]), false],
    [new Blob([new Uint8Array(1)]), true],
    [new Blob(['abc']), true],
    [null, false],
    [undefined, false],
    [{ size: 0 }, false],
  ];
  for (const [data, kept] of cases) assert.equal(keepsChunk(data), kept, String(data?.size));
});

test('the recorded data: the chunks in order under the WebM label of the kind, whatever the recorder wrote', async () => {
  const mp4 = [new Blob(['ab'], { type: 'audio/mp4; codecs=mp4a' }), new Blob(['cde'], { type: 'audio/mp4; codecs=mp4a' })];
  const voice = recordedData(mp4, 'voice');
  assert.equal(voice.type, 'audio/webm');
  assert.equal(voice.size, 5);
  assert.equal(await voice.text(), 'abcde');
  const video = recordedData([new Blob(['x'], { type: 'video/webm;codecs=vp8,opus' }), new Blob(['yz'])], 'video_message');
  assert.deepEqual([video.type, await video.text()], ['video/webm', 'xyz']);
  // The attachment record of a recording: the raw one, named by the upload name, sized by the data.
  assert.deepEqual(rawAttachment(11, 77, { kind: 'voice', size: voice.size, filename: recordingKind('voice').uploadName }), {
    attachment_id: 0,
    media_kind: 'voice',
    mini_ref: null,
    full_ref: 'media/11/77/full',
    blur_ref: null,
    blurhash: null,
    width: null,
    height: null,
    duration_ms: null,
    waveform: [],
    size_bytes: 5,
    filename: 'voice.webm',
  });
});
