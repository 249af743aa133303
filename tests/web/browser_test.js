// Runs inside the served page (tests/web/browser_test.py injects it): drives the page
// through window.veska and its controls, and posts what it saw to /report. The Python
// side compares it with the native build's output.
'use strict';
(async () => {
  const report = {};
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
  const sha256 = async (bytes) => hex(await crypto.subtle.digest('SHA-256', bytes));
  // Resolves when the next run that was not stopped ends.
  const nextEnd = () => new Promise((ok) => { veska.onended = ok; });
  async function withinSeconds(promise, s, what) {
    const timeout = sleep(s * 1000).then(() => { throw new Error(`${what}: no end within ${s} s`); });
    return Promise.race([promise, timeout]);
  }
  async function folder(name, files) {
    return Promise.all(files.map(async (f) =>
      new File([await (await fetch(`/fixtures/${name}/${f}`)).arrayBuffer()], f)));
  }
  async function drop(files) {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(f);
    document.getElementById('stage').dispatchEvent(
      new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }
  async function frameDigests() {
    const out = {};
    for (const [t, c] of veska.captures) out[t.toFixed(3)] = await sha256(veska.rgb(c.pixels, c.palette));
    return out;
  }

  try {
    const exp = await (await fetch('/expected.json')).json();
    await veska.ready;

    // 1. The whole demo ending, unpaced: frames at the table of times, every sample.
    veska.configure({ paced: false, captures: exp.times, keepSamples: true });
    let ended = nextEnd();
    const wall0 = performance.now();
    veska.restart();
    let end = await withinSeconds(ended, 120, 'demo ending');
    const wallS = (performance.now() - wall0) / 1000;
    const a = veska.audio;
    const all = new Int16Array(a.samples);
    let at = 0;
    for (const s of a.kept) { all.set(s, at); at += s.length; }
    report.demo = { status: end.status, time: end.time, wallS, frames: await frameDigests(),
      samples: a.samples, nonzero: a.nonzero, firstNonzeroAt: a.firstNonzeroAt,
      samplesSha: await sha256(new Uint8Array(all.buffer)) };
    veska.audio.kept = null;
    report.fetched = veska.fetched.slice();

    // 2. Sound through Web Audio: a paced run from a seek past the music cue, after a key.
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'ShiftLeft', key: 'Shift' }));
    window.dispatchEvent(new KeyboardEvent('keyup', { code: 'ShiftLeft', key: 'Shift' }));
    veska.configure({ paced: true, captures: [], keepSamples: false });
    veska.seek(exp.soundFrom);
    await sleep(2500);
    report.sound = { now: veska.now(), contextState: veska.sound.state(),
      chunksScheduled: veska.sound.chunks(), nonzero: veska.audio.nonzero };
    veska.pause(true);
    const held = veska.now();
    await sleep(600);
    report.sound.heldBy = veska.now() - held;
    veska.pause(false);

    // 3. A dropped game folder with one changed picture.
    veska.configure({ paced: false, captures: [exp.changed.time] });
    ended = nextEnd();
    await drop(await folder('changed', exp.files));
    end = await withinSeconds(ended, 120, 'changed folder');
    report.changed = { status: end.status, frames: await frameDigests(),
      scanned: veska.lengthAtFirstPicture,
      marks: Array.from(document.querySelectorAll('#scenemarks option'), (o) => Number(o.value)) };

    // 4. A damaged file: the program's own message on the page.
    veska.configure({ captures: [] });
    ended = nextEnd();
    await drop(await folder('damaged', exp.files));
    end = await withinSeconds(ended, 120, 'damaged folder');
    report.damaged = { status: end.status, console: end.console,
      shown: document.getElementById('message').textContent };
    {
      const m = document.getElementById('message').getBoundingClientRect();
      const p = document.getElementById('screen').getBoundingClientRect();
      report.damaged.overPicture = m.width > 0 && m.top >= p.top && m.bottom <= p.bottom &&
        m.left >= p.left && m.right <= p.right;
    }

    // 5. Links to a moment: each address in a page of its own (a frame), then the address
    // of this page following a seek and a pause, and the copied link.
    report.links = {};
    for (const q of Object.keys(exp.links)) {
      const f = document.createElement('iframe');
      f.src = '/index.html?t=' + encodeURIComponent(q);
      const loaded = new Promise((ok) => { f.onload = ok; });
      document.body.appendChild(f);
      await loaded;
      const v = f.contentWindow.veska;
      await v.ready;
      report.links[q] = { startAt: v.startAt, notice: v.notice() };
      f.remove();
    }
    const before = history.length;
    veska.configure({ paced: true });
    await veska.loadDemo();
    veska.seek(20);
    const afterSeek = new URLSearchParams(location.search).get('t');
    const settle = async (pred, ms = 15000) => {
      const t0 = performance.now();
      while (!pred() && performance.now() - t0 < ms) await sleep(20);
      return pred();
    };
    await settle(veska.arrived);
    veska.pause(true);
    const pausedAt = veska.now();
    const afterPause = new URLSearchParams(location.search).get('t');
    let copied = null;
    Object.defineProperty(navigator, 'clipboard',
      { value: { writeText: async (text) => { copied = text; } }, configurable: true });
    document.getElementById('copylink').click();
    await sleep(50);
    veska.pause(false);
    report.address = { afterSeek, afterPause, pausedAt, copied, historyGrew: history.length - before,
      notice: veska.notice() };

    // 6. The window's keys. A paused seek shows its moment at once (the Python side
    // compares that picture with the native one at the same moment).
    const key = (code, extra = {}) => {
      window.dispatchEvent(new KeyboardEvent('keydown', Object.assign({ code, bubbles: true, cancelable: true }, extra)));
      window.dispatchEvent(new KeyboardEvent('keyup', Object.assign({ code, bubbles: true, cancelable: true }, extra)));
    };
    const scenes = veska.length().scenes;
    const keysSeen = {};
    key('F1'); keysSeen.helpShown = veska.help(); key('F1'); keysSeen.helpHidden = !veska.help();
    key('Space'); keysSeen.paused = veska.paused(); key('Space'); keysSeen.goesOn = !veska.paused();
    key('KeyM'); keysSeen.muted = veska.muted(); key('KeyM'); keysSeen.unmuted = !veska.muted();
    key('Home'); keysSeen.home = veska.startAt;
    await settle(veska.arrived);
    await settle(() => veska.now() > 0.5);
    key('ArrowRight'); keysSeen.right = veska.startAt - veska.now();
    await settle(veska.arrived);
    key('ArrowLeft'); keysSeen.left = veska.now() - veska.startAt;
    veska.seek(scenes[6] + 2); await settle(veska.arrived);
    key('PageUp'); keysSeen.pageUp = veska.startAt - scenes[6];
    await settle(veska.arrived);
    key('PageDown'); keysSeen.pageDown = veska.startAt - scenes[7];
    await settle(veska.arrived);
    key('Space');
    const pausedSeek = exp.pausedSeek;
    veska.seek(pausedSeek);
    const shownAtOnce = await settle(veska.arrived, 10000);
    const f = veska.frame();
    keysSeen.pausedSeek = { shownAtOnce, time: f.time, digest: await sha256(veska.rgb(f.pixels, f.palette)) };
    await sleep(300);
    keysSeen.pausedSeek.heldBy = veska.now() - f.time;
    key('Period');
    await settle(() => veska.now() > f.time);
    keysSeen.step = veska.now() - f.time;
    key('Space');
    // The timeline: scene marks, and dragging it seeks before it is let go.
    const tl = document.getElementById('timeline');
    keysSeen.marks = Array.from(document.querySelectorAll('#scenemarks option'), (o) => Number(o.value));
    tl.value = '40';
    tl.dispatchEvent(new Event('input', { bubbles: true }));
    await settle(() => veska.startAt === 40 && veska.arrived());
    keysSeen.scrubbed = { startAt: veska.startAt, now: veska.now() };
    tl.value = '50';
    tl.dispatchEvent(new Event('input', { bubbles: true }));
    tl.dispatchEvent(new Event('change', { bubbles: true }));
    await settle(veska.arrived);
    keysSeen.released = veska.startAt;
    report.keys = keysSeen;

    // 7. Save picture (while paused at a moment) and Save clip (a span with its sound):
    // the files go to the server, where the Python side looks into them.
    const upload = async (saved) => {
      await fetch('/upload?name=' + encodeURIComponent(saved.name), { method: 'POST', body: saved.blob });
      return saved.name;
    };
    veska.seek(exp.picture);
    await settle(veska.arrived);
    veska.pause(true);
    await sleep(100);
    const shot = await new Promise((ok) => {
      veska.onsaved = ok;
      document.getElementById('picture').click();
    });
    report.picture = { name: await upload(shot), time: veska.now() };
    veska.pause(false);
    const savedClip = new Promise((ok) => { veska.onsaved = ok; });
    document.getElementById('clipbutton').click();
    report.clipForm = { shown: veska.clipForm(), from: document.getElementById('clipfrom').value,
      to: document.getElementById('clipto').value, span: veska.clipSpan() };
    document.getElementById('clipfrom').value = exp.clip[0];
    document.getElementById('clipto').value = exp.clip[1];
    document.getElementById('cliprecord').click();
    report.clip = { name: await upload(await withinSeconds(savedClip, 60, 'clip')) };
  } catch (e) {
    report.error = String((e && e.stack) || e);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
