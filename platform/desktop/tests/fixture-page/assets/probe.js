// Drives the bridge from the page side and reports every observation back to the probe program,
// which decides pass or fail. It defines the event entry point the shell calls, as the real
// adapter does.
const ipc = "korvenna://localhost/ipc/";
const listeners = new Map();
window.__korvenna = {
  emit(name, payload) {
    for (const cb of [...(listeners.get(name) ?? [])]) cb({ event: name, payload });
  },
};
function listen(name, cb) {
  if (!listeners.has(name)) listeners.set(name, new Set());
  listeners.get(name).add(cb);
  return () => listeners.get(name).delete(cb);
}

async function call(path, body, headers = {}, method = "POST") {
  const r = await fetch(ipc + path, method === "POST" ? { method, body, headers } : { method });
  const bytes = new Uint8Array(await r.arrayBuffer());
  return { status: r.status, type: r.headers.get("content-type"), bytes, text: new TextDecoder().decode(bytes) };
}

function show(check, ok, detail) {
  const li = document.createElement("li");
  li.className = ok ? "ok" : "bad";
  li.textContent = `${ok ? "✓" : "✗"} ${check}: ${detail}`;
  document.getElementById("results").append(li);
}

async function report(check, ok, detail) {
  show(check, ok, detail);
  await call("report", JSON.stringify({ check, ok, detail: String(detail) }), { "Content-Type": "application/json" });
}

async function expect(check, fn) {
  try {
    const [ok, detail] = await fn();
    await report(check, ok, detail);
  } catch (e) {
    await report(check, false, "threw: " + e);
  }
}

const describe = (r) => `${r.status} ${r.type} ${JSON.stringify(r.text.slice(0, 80))}`;
const isPlainFailure = (r, status, text) =>
  r.status === status && r.type === "text/plain; charset=utf-8" && r.text === text;

async function commands() {
  await expect("page-json-invoke", async () => {
    const args = {
      text: "Привет, «мир» \"кавычки\" \\ \u0001 😀",
      n: -9007199254740991,
      f: 0.5,
      list: [1, 2, 3],
      nested: { a: null, b: true },
    };
    const r = await call("echo_json", JSON.stringify(args), { "Content-Type": "application/json" });
    const ok = r.status === 200 && r.type === "application/json" &&
      JSON.stringify(JSON.parse(r.text)) === JSON.stringify({ received: args });
    return [ok, describe(r)];
  });
  await expect("page-raw-invoke", async () => {
    const data = new Uint8Array(300000);
    for (let i = 0; i < data.length; i++) data[i] = (i * 7 + 3) & 255;
    const r = await call("upload_raw", data, {
      "Content-Type": "application/octet-stream",
      "x-container": "-42",
      "x-media-kind": "image",
      "x-filename": "photo 1.jpg",
    });
    let same = r.bytes.length === data.length;
    for (let i = 0; same && i < data.length; i++) same = r.bytes[i] === data[data.length - 1 - i];
    return [r.status === 200 && r.type === "application/octet-stream" && same, `${r.status} ${r.type} ${r.bytes.length} bytes`];
  });
  await expect("failure-is-plain-text", async () => {
    const r = await call("fail_plain", "{}", { "Content-Type": "application/json" });
    return [isPlainFailure(r, 400, "Ошибка: «отказ» — проверка"), describe(r)];
  });
  await expect("dropped-completion-answers", async () => {
    const r = await call("never", "{}");
    return [isPlainFailure(r, 500, "no answer"), describe(r)];
  });
  await expect("late-completion-from-thread", async () => {
    const r = await call("late", "{}");
    return [r.status === 200 && JSON.parse(r.text) === "поздно", describe(r)];
  });
  await expect("first-completion-wins", async () => {
    const r = await call("twice", "{}");
    return [r.status === 200 && r.text === "1", describe(r)];
  });
  await expect("unknown-window-op", async () => {
    const r = await call("window/bogus", "{}");
    return [r.status === 404 && r.type === "text/plain; charset=utf-8", describe(r)];
  });
  await expect("bad-command-name", async () => {
    const r = await call("bad name", "{}");
    return [r.status === 404, describe(r)];
  });
  await expect("command-needs-post", async () => {
    const r = await call("echo_json", null, {}, "GET");
    return [r.status === 405, describe(r)];
  });
  await expect("is-maximized", async () => {
    const r = await call("window/is_maximized", "{}");
    return [r.status === 200 && r.text === "false", describe(r)];
  });
  await expect("aborted-request-then-next", async () => {
    // The page gives up on a command that the sink answers later; the late answer must not hurt.
    const abort = new AbortController();
    const pending = fetch(ipc + "slow", { method: "POST", body: "{}", signal: abort.signal });
    abort.abort();
    let aborted = false;
    try {
      await pending;
    } catch (e) {
      aborted = e.name === "AbortError";
    }
    const r = await call("late", "{}");
    return [aborted && r.status === 200, `aborted=${aborted} then ${describe(r)}`];
  });
  await expect("start-drag-bad-body", async () => {
    const r = await call("window/start_drag", "{\"button\":\"left\"}");
    return [r.status === 400 && r.type === "text/plain; charset=utf-8", describe(r)];
  });
}

async function assets() {
  await expect("assets-root-is-index", async () => {
    const a = await fetch("/");
    const b = await fetch("/index.html");
    const [ta, tb] = [await a.text(), await b.text()];
    const ok = a.status === 200 && ta === tb && ta.includes("проверка моста") &&
      b.headers.get("content-type") === "text/html; charset=utf-8";
    return [ok, `${a.status} ${b.headers.get("content-type")} ${tb.length} chars`];
  });
  await expect("assets-types", async () => {
    const css = await fetch("/assets/probe.css");
    const png = await fetch("/korvenna-test.png");
    const js = await fetch("/assets/probe.js");
    const types = [css, png, js].map((r) => r.headers.get("content-type"));
    return [types.join() === "text/css,image/png,text/javascript", types.join()];
  });
  await expect("assets-unknown-404", async () => {
    const r = await fetch("/assets/missing.js");
    const q = await fetch("/index.html/");
    return [r.status === 404 && q.status === 404, `${r.status} ${q.status}`];
  });
  await expect("assets-image-decodes", async () => {
    const img = document.getElementById("logo");
    if (!img.complete) await new Promise((ok, bad) => { img.onload = ok; img.onerror = bad; });
    return [img.naturalWidth === 16 && img.naturalHeight === 16, `${img.naturalWidth}x${img.naturalHeight}`];
  });
}

// What the page needs of the engine whatever the view's settings (software rendering among them):
// a canvas that encodes, and audio that plays from a blob: address.
async function media() {
  await expect("media-canvas-encodes", async () => {
    const surface = document.createElement("canvas");
    surface.width = 64;
    surface.height = 48;
    const ctx = surface.getContext("2d");
    ctx.fillStyle = "#c03030";
    ctx.fillRect(0, 0, 64, 48);
    const blob = await new Promise((done) => surface.toBlob(done, "image/jpeg", 0.8));
    const head = blob ? new Uint8Array(await blob.slice(0, 2).arrayBuffer()) : new Uint8Array();
    const png = surface.toDataURL("image/png");
    const ok = blob !== null && blob.size > 0 && head[0] === 0xff && head[1] === 0xd8 &&
      png.startsWith("data:image/png;base64,");
    return [ok, `jpeg ${blob ? blob.size : "none"} B, png ${png.length} chars`];
  });
  await expect("media-audio-plays", async () => {
    // Half a second of a 440 Hz tone as 16-bit mono WAV at 8 kHz.
    const rate = 8000;
    const samples = rate / 2;
    const wav = new DataView(new ArrayBuffer(44 + samples * 2));
    const text = (at, s) => [...s].forEach((c, i) => wav.setUint8(at + i, c.charCodeAt(0)));
    text(0, "RIFF");
    wav.setUint32(4, 36 + samples * 2, true);
    text(8, "WAVEfmt ");
    wav.setUint32(16, 16, true);
    wav.setUint16(20, 1, true);
    wav.setUint16(22, 1, true);
    wav.setUint32(24, rate, true);
    wav.setUint32(28, rate * 2, true);
    wav.setUint16(32, 2, true);
    wav.setUint16(34, 16, true);
    text(36, "data");
    wav.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) wav.setInt16(44 + i * 2, Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), true);
    const url = URL.createObjectURL(new Blob([wav.buffer], { type: "audio/wav" }));
    const audio = new Audio(url);
    audio.muted = true;  // without a user's gesture only muted media may start
    const played = new Promise((done) => {
      audio.addEventListener("timeupdate", () => audio.currentTime > 0 && done("played"));
      audio.addEventListener("ended", () => done("ended"));
      audio.addEventListener("error", () => done("error " + (audio.error ? audio.error.code : "?")));
      setTimeout(() => done("no progress in 60 s"), 60000);
    });
    await audio.play();
    const outcome = await played;
    audio.pause();
    URL.revokeObjectURL(url);
    return [outcome === "played" || outcome === "ended", `${outcome}, duration ${audio.duration}`];
  });
}

async function secondScheme() {
  await expect("second-scheme-cors-fetch", async () => {
    const r = await fetch("probe://localhost/m?c=5&r=a%2Bb");
    const text = await r.text();
    return [r.status === 200 && text === "probe:c=5&r=a%2Bb", `${r.status} ${JSON.stringify(text)}`];
  });
  // The request carries the page's Origin; the scheme's own answer to it must stay as given.
  await expect("second-scheme-allow-origin", async () => {
    const r = await fetch("probe://localhost/m?c=6&r=x");
    const allowed = r.headers.get("access-control-allow-origin");
    return [r.status === 200 && allowed === "*", `${r.status} Access-Control-Allow-Origin: ${allowed}`];
  });
  await expect("second-scheme-fallback", async () => {
    const r = await fetch("probe://localhost/drop");
    return [r.status === 503, `${r.status}`];
  });
}

async function events() {
  const pushes = [];
  const unlisten = listen("push", ({ event, payload }) => {
    pushes.push(`${event}:${JSON.stringify(payload)}`);
    if (pushes.length === 2) unlisten();
  });
  listen("sync", async () => {
    await report("events", true, JSON.stringify(pushes));
    document.body.dataset.phase = "done";
    await call("page_done", "{}");
  });
  await call("events_ready", "{}");
}

// The drag region: a press of the primary button starts a move of the window.
document.addEventListener("mousedown", async (e) => {
  if (e.button !== 0 || !e.target.closest("[data-drag-region]")) return;
  const r = await call("window/start_drag", JSON.stringify({ button: e.button + 1 }));
  await report("drag-started", r.status === 200 && r.text === "null", describe(r));
});

let lastSize = null;
listen("window-resized", ({ payload }) => {
  lastSize = payload;
  if (windowPhase === "final") report("window-resized", true, `${payload.width}x${payload.height}`);
});
let windowPhase = "";

const pause = (ms) => new Promise((ok) => setTimeout(ok, ms));
// Waits until the window manager has carried an operation out (state and size arrive separately).
async function until(cond) {
  for (let i = 0; i < 100 && !(await cond()); i++) await pause(50);
  return cond();
}
const maximized = async () => (await call("window/is_maximized", "{}")).text === "true";

listen("window_phase", async () => {
  await expect("toggle-maximize", async () => {
    await call("window/toggle_maximize", "{}");
    const on = await until(async () => (await maximized()) && lastSize && lastSize.width > 1100);
    const big = lastSize;
    await call("window/toggle_maximize", "{}");
    const off = await until(async () => !(await maximized()) && lastSize && lastSize.width === 1100);
    return [on && off && lastSize.height === 760,
      `maximised ${on} at ${big && big.width}x${big && big.height}, restored ${off} at ${lastSize.width}x${lastSize.height}`];
  });
  await call("window/minimize", "{}");
  const closed = await call("window/close", "{}");
  await report("close-answers", closed.status === 200 && closed.text === "null", describe(closed));
  windowPhase = "final";
  await call("window_ops_done", "{}");
});

// Ways out of the page: each must be refused, and the page stays. The probe lists the navigation
// and new-window decisions the view asked for; an attempt counts once its own shows up there.
async function navigation() {
  const here = location.href;
  const decided = async (entry) => JSON.parse((await call("decisions", "{}")).text).includes(entry);
  const attempt = (check, entry, act) =>
    expect(check, async () => {
      await act();
      const seen = await until(() => decided(entry));
      return [seen && location.href === here, `${entry}: decision ${seen ? "seen" : "missing"}, at ${location.href}`];
    });
  const click = (href, target) => {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    document.body.append(a);
    a.click();
    a.remove();
  };
  await attempt("navigation-script", "navigation probe://localhost/foreign-script", () => {
    location.href = "probe://localhost/foreign-script";
  });
  await attempt("navigation-link", "navigation probe://localhost/foreign-link", () =>
    click("probe://localhost/foreign-link"));
  // New windows need a real click: without one, WebKit blocks them before anyone is asked.
  const opener = document.createElement("button");
  opener.textContent = "window.open";
  opener.onclick = () => window.open("probe://localhost/foreign-window");
  const blank = document.createElement("a");
  blank.textContent = "target=_blank";
  blank.href = "probe://localhost/foreign-blank";
  blank.target = "_blank";
  const bar = document.createElement("div");
  bar.id = "openers";
  bar.append(opener, " ", blank);
  document.body.append(bar);
  const clickOn = async (el) => {
    const r = el.getBoundingClientRect();
    const at = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
    return JSON.parse((await call("click_at", JSON.stringify(at))).text);
  };
  if (await clickOn(opener)) {
    await attempt("navigation-window-open", "create probe://localhost/foreign-window", () => {});
  }
  if (await clickOn(blank)) {
    await attempt("navigation-link-new-window", "new-window probe://localhost/foreign-blank", () => {});
  }
  bar.remove();

  // A file, then a link, dropped outside any drop zone; the probe drags each from a window of its
  // own and lets the button go once the page has seen the drag over it.
  let over = false;
  const onOver = () => {
    if (over) return;
    over = true;
    call("drag_over", "{}");
  };
  document.addEventListener("dragenter", onOver);
  document.addEventListener("dragover", onOver);
  const drop = async (what) => {
    over = false;
    return JSON.parse((await call("drop", JSON.stringify({ what }))).text);
  };
  const file = await drop("file");
  if (file) {
    await attempt("navigation-link-drop", "navigation probe://localhost/foreign-drop", async () => {
      const link = await drop("link");
      if (!link.delivered) throw "the link was not dropped";
    });
    // The link's decision has come, so the view has dealt with the file dropped before it.
    await expect("navigation-file-drop", async () => {
      const asked = await decided(`navigation ${file.uri}`);
      return [file.delivered && location.href === here,
        `${file.uri} ${file.delivered ? "dropped" : "not dropped"}, navigation ${asked ? "asked for" : "not asked for"}, at ${location.href}`];
    });
  }
  document.removeEventListener("dragenter", onOver);
  document.removeEventListener("dragover", onOver);
}

async function main() {
  await navigation();
  await commands();
  await assets();
  await media();
  await secondScheme();
  await events();
}
main().catch((e) => report("page-script", false, "threw: " + e));
