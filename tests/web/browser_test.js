// Runs inside the served page (tests/web/browser_test.py injects it): the steps that
// look at the page from inside, through window.veska, for tests/web/drive.js, which
// loads the page, presses the keys and clicks the controls as a person does, and calls
// these steps in between. Each returns what it saw; the Python side compares it with
// the native build's output.
'use strict';
window.T = (() => {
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
  const settle = async (pred, ms = 15000) => {
    const t0 = performance.now();
    while (!pred() && performance.now() - t0 < ms) await sleep(20);
    return pred();
  };
  let exp = null;
  let ended = null;

  return {
    settle,
    sleep,
    async init() {
      exp = await (await fetch('/expected.json')).json();
      await veska.ready;
      return exp;
    },

    // The whole demo ending, unpaced: frames at the table of times, every sample.
    async demo() {
      veska.configure({ paced: false, captures: exp.times, keepSamples: true });
      const end0 = nextEnd();
      const wall0 = performance.now();
      veska.restart();
      const end = await withinSeconds(end0, 120, 'demo ending');
      const wallS = (performance.now() - wall0) / 1000;
      const a = veska.audio;
      const all = new Int16Array(a.samples);
      let at = 0;
      for (const s of a.kept) { all.set(s, at); at += s.length; }
      const out = { status: end.status, time: end.time, wallS, frames: await frameDigests(),
        samples: a.samples, nonzero: a.nonzero, firstNonzeroAt: a.firstNonzeroAt,
        samplesSha: await sha256(new Uint8Array(all.buffer)), fetched: veska.fetched.slice() };
      veska.audio.kept = null;
      return out;
    },

    // Sound through Web Audio (after a key the driver pressed): a paced run from a seek
    // past the music cue; pause holds virtual time.
    async sound() {
      veska.configure({ paced: true, captures: [], keepSamples: false });
      veska.seek(exp.soundFrom);
      await sleep(2500);
      const out = { now: veska.now(), contextState: veska.sound.state(),
        chunksScheduled: veska.sound.chunks(), nonzero: veska.audio.nonzero };
      veska.pause(true);
      const held = veska.now();
      await sleep(600);
      out.heldBy = veska.now() - held;
      veska.pause(false);
      return out;
    },

    // A game folder with one changed picture: the driver puts it into the folder input;
    // this waits for its run, unpaced with a capture.
    beforeFolder() {
      veska.configure({ paced: false, captures: [exp.changed.time] });
      ended = nextEnd();
    },
    async afterFolder() {
      const end = await withinSeconds(ended, 120, 'changed folder');
      return { status: end.status, frames: await frameDigests(), scanned: veska.lengthAtFirstPicture,
        marks: Array.from(document.querySelectorAll('#scenemarks option'), (o) => Number(o.value)) };
    },

    // A damaged file, dropped onto the page: the program's own message over the picture.
    async damaged() {
      veska.configure({ captures: [] });
      const end0 = nextEnd();
      await drop(await folder('damaged', exp.files));
      const end = await withinSeconds(end0, 120, 'damaged folder');
      const out = { status: end.status, console: end.console,
        shown: document.getElementById('message').textContent };
      const m = document.getElementById('message').getBoundingClientRect();
      const p = document.getElementById('screen').getBoundingClientRect();
      out.overPicture = m.width > 0 && m.top >= p.top && m.bottom <= p.bottom &&
        m.left >= p.left && m.right <= p.right;
      return out;
    },

    // Links to a moment: each address in a page of its own (a frame).
    async links() {
      const out = {};
      for (const q of Object.keys(exp.links)) {
        const f = document.createElement('iframe');
        f.src = '/index.html?t=' + encodeURIComponent(q);
        const loaded = new Promise((ok) => { f.onload = ok; });
        document.body.appendChild(f);
        await loaded;
        const v = f.contentWindow.veska;
        await v.ready;
        out[q] = { startAt: v.startAt, notice: v.notice() };
        f.remove();
      }
      return out;
    },

    // The demo again, paced, at a moment (the address follows); copies go to a stand-in
    // clipboard.
    async demoAt(t) {
      window.historyBefore = history.length;
      veska.configure({ paced: true });
      await veska.loadDemo();
      veska.seek(t);
      const afterSeek = new URLSearchParams(location.search).get('t');
      await settle(veska.arrived);
      window.copied = null;
      Object.defineProperty(navigator, 'clipboard',
        { value: { writeText: async (text) => { window.copied = text; } }, configurable: true });
      return afterSeek;
    },
    address() {
      return { t: new URLSearchParams(location.search).get('t'), now: veska.now(),
        copied: window.copied, historyGrew: history.length - window.historyBefore,
        notice: veska.notice() };
    },

    // The state the keys change.
    state() {
      return { help: veska.help(), paused: veska.paused(), muted: veska.muted(),
        startAt: veska.startAt, now: veska.now(), arrived: veska.arrived(),
        scenes: veska.length().scenes, focus: document.activeElement.id || document.activeElement.tagName };
    },
    arrived: () => settle(veska.arrived),
    seek: async (t) => { veska.seek(t); await settle(veska.arrived); },
    // The picture shown and its moment.
    async shown() {
      const f = veska.frame();
      return { time: f.time, digest: await sha256(veska.rgb(f.pixels, f.palette)) };
    },
    marks: () => Array.from(document.querySelectorAll('#scenemarks option'), (o) => Number(o.value)),
    // Where on the screen the timeline's value v is.
    timelineAt(v) {
      const tl = document.getElementById('timeline');
      const r = tl.getBoundingClientRect();
      // The thumb's centre travels between half a thumb from each end.
      const thumb = 16;
      return { x: r.left + thumb / 2 + (r.width - thumb) * v / Number(tl.max), y: r.top + r.height / 2 };
    },
    // Fast forward: a paced run from `from` with a capture at a moment it passes while fast.
    async fastStart() {
      veska.restart({ startAt: exp.fast.from, captures: [exp.fast.capture] });
      await settle(veska.arrived);
    },
    // How fast virtual time runs against the wall clock at the speed shown, and what the
    // speakers get meanwhile (the gain and the sound chunks queued).
    async rate() {
      await sleep(300);  // the new speed taken up
      const v0 = veska.now(), w0 = performance.now(), c0 = veska.sound.chunks();
      await sleep(1500);
      const rate = (veska.now() - v0) / ((performance.now() - w0) / 1000);
      const b = document.getElementById('speed');
      return { speed: veska.speed(), rate, gain: veska.gain(), chunks: veska.sound.chunks() - c0,
        shown: b.textContent, label: b.getAttribute('aria-label'), notice: veska.notice() };
    },
    async fastCapture() {
      const c = veska.captures.get(exp.fast.capture);
      return c ? sha256(veska.rgb(c.pixels, c.palette)) : null;
    },
    volume() {
      return { tenths: veska.volume(), gain: veska.gain(), muted: veska.muted(),
        slider: Number(document.getElementById('volume').value),
        shown: document.getElementById('volumetext').textContent, notice: veska.notice() };
    },
    help: () => ({ shown: veska.help(), text: document.getElementById('help').textContent }),
    clipForm() {
      return { shown: veska.clipForm(), from: document.getElementById('clipfrom').value,
        to: document.getElementById('clipto').value, focus: document.activeElement.id };
    },
  };
})();
