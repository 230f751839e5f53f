import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pastePicture } from '../../src/main/paste.js';

// A paste event as the page gets it: `files`, `items` and the text the clipboard data hands over.
function pasteEvent({ files = [], items = [], text = '' } = {}) {
  const event = {
    prevented: false,
    clipboardData: { files, items, getData: (type) => (type === 'text/plain' ? text : '') },
    preventDefault() {
      event.prevented = true;
    },
  };
  return event;
}

const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);

async function paste(eventFields, shell) {
  const event = pasteEvent(eventFields);
  const taken = [];
  let asked = 0;
  const read = async () => {
    asked += 1;
    return shell();
  };
  const result = await pastePicture(event, (file) => taken.push(file), read);
  return { result, prevented: event.prevented, taken, asked };
}

test('a paste\'s own picture goes up, an unnamed one as "clipboard.png"; the shell is not asked', async () => {
  const named = new File([PNG], 'screen.png', { type: 'image/png' });
  const got = await paste({ files: [new File(['x'], 'a.txt', { type: 'text/plain' }), named], text: 'подпись' }, () => null);
  assert.deepEqual([got.result, got.prevented, got.asked, got.taken.map((f) => f.name)], [true, true, 0, ['screen.png']]);

  const unnamed = await paste({ items: [{ kind: 'file', type: 'image/jpeg', getAsFile: () => new File([PNG], '', { type: 'image/jpeg' }) }] }, () => null);
  assert.deepEqual([unnamed.result, unnamed.asked, unnamed.taken.map((f) => [f.name, f.type])], [true, 0, [['clipboard.png', 'image/jpeg']]]);
});

test('a text, or a file of another kind, is left to the field; the shell is not asked', async () => {
  const text = { kind: 'string', type: 'text/plain', getAsFile: () => null };
  const notes = new File(['x'], 'notes.txt', { type: 'text/plain' });
  for (const fields of [
    { text: 'просто текст' },
    { items: [text], text: 'просто текст' },
    { files: [notes] },
    { items: [{ kind: 'file', type: 'text/plain', getAsFile: () => notes }] },
  ]) {
    const got = await paste(fields, () => PNG);
    assert.deepEqual([got.result, got.prevented, got.asked, got.taken.length], [false, false, 0, 0], JSON.stringify(fields));
  }
});

test('a paste that brings nothing (a picture in the desktop web view) takes the shell\'s picture as "clipboard.png"', async () => {
  // As the desktop's web view hands them over: a picture alone, and a browser's "Copy image",
  // whose HTML beside the picture comes as a string item with no text.
  const html = { kind: 'string', type: 'text/html', getAsFile: () => null };
  for (const fields of [{}, { items: [html] }]) {
    const got = await paste(fields, () => PNG);
    assert.deepEqual([got.result, got.prevented, got.asked], [true, true, 1], JSON.stringify(fields));
    const [file] = got.taken;
    assert.deepEqual([file.name, file.type, [...new Uint8Array(await file.arrayBuffer())]], ['clipboard.png', 'image/png', [...PNG]]);
  }

  // No picture there either: nothing goes up, nothing is pasted.
  const none = await paste({}, () => null);
  assert.deepEqual([none.result, none.prevented, none.asked, none.taken.length], [false, true, 1, 0]);
});

test('a shell that cannot be asked leaves a console line and takes nothing', async (t) => {
  const lines = [];
  t.mock.method(console, 'error', (...args) => lines.push(args.join(' ')));
  const got = await paste({}, () => Promise.reject('нет связи с оболочкой'));
  assert.deepEqual([got.result, got.taken.length], [false, 0]);
  assert.deepEqual(lines, ['[композер] картинка из буфера обмена не прочитана: нет связи с оболочкой']);
});
