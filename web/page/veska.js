// The page around the ending: loads the game drive, starts runs, draws the frames, plays
// the chip's sound through Web Audio, sends keys, and offers pause, seek and a game
// folder of one's own. The program itself runs in veska-core (web/runner.cpp), which
// asks this script for work through `host` and hands it pictures and samples.
//
// window.veska is the page's interface for people's own scripts and for tests:
//   veska.ready                 a promise, resolved when the core and the drive are loaded
//   veska.restart(opts)         a new run from power-on: { startAt, paced, captures }
//   veska.configure(opts)       options for every later run (e.g. { paced: false })
//   veska.seek(t) / pause(on)   go to virtual second t / hold or release virtual time
//   veska.now()                 the virtual time of the newest picture, in seconds
//   veska.frame()               { time, mode, pixels (64,000 indexes), palette (768, 6-bit) }
//   veska.captures              Map: virtual second -> { mode, pixels, palette } (captures)
//   veska.audio                 { samples, nonzero, firstNonzeroAt, kept } of this run
//   veska.ended                 null while running, else { status, console, time }
//   veska.loadFolder(files)     File objects of a game folder -> drive C:, and a new run
'use strict';
(() => {
  const CHIP_RATE_HZ = 14318180 / 288;  // the FM chip's sample rate, about 49,716 Hz
  const GAME_DIR = '/game';
  const params = new URLSearchParams(location.search);
  const $ = (id) => document.getElementById(id);
  const canvas = $('screen');
  const ctx2d = canvas.getContext('2d');
  const image = ctx2d.createImageData(320, 200);
  const image32 = new Uint32Array(image.data.buffer);

  let core = null;
  let pendingRun = null;
  let stop = false;
  let paused = false;
  let running = false;
  let keys = [];
  let runDefaults = { paced: true, captures: [], keepSamples: false };
  let duration = 69;
  let seeking = false;

  const latest = { time: 0, mode: 3, pixels: new Uint8Array(64000), palette: new Uint8Array(768),
    text: new Uint8Array(2000), dirty: false };
  const veska = {
    captures: new Map(),
    audio: null,
    ended: null,
    firstPictureMs: null,
    loadedMs: null,
  };
  window.veska = veska;

  // ---- Sound: the chip's samples at its own rate, scheduled back to back --------------
  const sound = {
    ctx: null,
    next: 0,
    chunk: new Float32Array(2048),
    fill: 0,
    scheduled: 0,
    start() {
      if (this.ctx) {
        if (this.ctx.state !== 'running') this.ctx.resume();
        return;
      }
      try {
        this.ctx = new AudioContext({ sampleRate: CHIP_RATE_HZ });
      } catch (e) {
        this.ctx = new AudioContext();  // the buffers are resampled by the browser
      }
      $('sound').textContent = 'Sound on.';
    },
    push(samples) {
      if (!this.ctx || this.ctx.state !== 'running') return;
      for (let i = 0; i < samples.length; i++) {
        this.chunk[this.fill++] = samples[i] / 32768;
        if (this.fill === this.chunk.length) this.flush();
      }
    },
    flush() {
      const buf = this.ctx.createBuffer(1, this.fill, CHIP_RATE_HZ);
      buf.copyToChannel(this.chunk.subarray(0, this.fill), 0);
      const src = this.ctx.createBufferSource();
      src.buffer = buf;
      src.connect(this.ctx.destination);
      // Behind (a stall, a seek): start again a little ahead instead of piling up.
      const t = Math.max(this.next, this.ctx.currentTime + 0.05);
      src.start(t);
      this.next = t + this.fill / CHIP_RATE_HZ;
      this.fill = 0;
      this.scheduled++;
    },
  };

  // ---- What the core asks and tells ----------------------------------------------------
  const host = {
    run: null,
    takeRun() {
      if (!pendingRun) return false;
      host.run = pendingRun;
      pendingRun = null;
      stop = false;
      running = true;
      veska.captures = new Map();
      veska.audio = { samples: 0, nonzero: 0, firstNonzeroAt: null,
        kept: host.run.keepSamples ? [] : null };
      veska.ended = null;
      latest.time = host.run.startAt;
      showMessage('');
      return true;
    },
    stopRequested: () => stop,
    paused: () => paused,
    takeKey: () => keys.shift() || null,
    frame(t, mode, pixels, palette, text) {
      latest.time = t;
      latest.mode = mode;
      latest.pixels.set(pixels);
      latest.palette.set(palette);
      latest.text.set(text);
      latest.dirty = true;
    },
    audio(samples, endT) {
      const a = veska.audio;
      if (a.firstNonzeroAt === null) {
        for (let i = 0; i < samples.length; i++) {
          if (samples[i] !== 0) {
            a.firstNonzeroAt = endT - (samples.length - i) / CHIP_RATE_HZ;
            break;
          }
        }
      }
      for (let i = 0; i < samples.length; i++) if (samples[i] !== 0) a.nonzero++;
      a.samples += samples.length;
      if (a.kept) a.kept.push(samples.slice());
      if (host.run.paced) sound.push(samples);
    },
    capture(t, mode, pixels, palette) {
      veska.captures.set(t, { mode, pixels, palette });
    },
    ended(status, consoleText, endT) {
      running = false;
      if (stop) return;  // stopped for a new run: nothing to report
      veska.ended = { status, console: consoleText, time: endT };
      if (endT > 1) duration = endT;
      $('timeline').max = duration.toFixed(1);
      const said = consoleText.replace(/^\s+|\s+$/g, '');
      if (said) showMessage('The ending program says:\n' + said);
      if (veska.onended) veska.onended(veska.ended);
    },
  };

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.classList.toggle('shown', text !== '');
  }

  // ---- Runs -------------------------------------------------------------------------
  veska.configure = (opts) => Object.assign(runDefaults, opts);
  veska.restart = (opts = {}) => {
    pendingRun = Object.assign({ startAt: 0 }, runDefaults, opts);
    pendingRun.captures = (pendingRun.captures || []).slice().sort((a, b) => a - b);
    if (running) stop = true;
  };
  veska.seek = (t) => veska.restart({ startAt: Math.max(0, Number(t) || 0) });
  veska.pause = (on) => {
    paused = on === undefined ? !paused : !!on;
    $('pause').textContent = paused ? 'Go on' : 'Pause';
    if (sound.ctx) paused ? sound.ctx.suspend() : sound.ctx.resume();
  };
  veska.now = () => latest.time;
  veska.sound = { state: () => (sound.ctx ? sound.ctx.state : 'off'), chunks: () => sound.scheduled };
  veska.frame = () => ({ time: latest.time, mode: latest.mode, pixels: latest.pixels.slice(),
    palette: latest.palette.slice() });

  // ---- Pictures ---------------------------------------------------------------------
  // Each 6-bit DAC component becomes v * 255 / 63, rounded, as in the native snapshots.
  function rgba(pixels, palette, out32) {
    const lut = new Uint32Array(256);
    for (let i = 0; i < 256; i++) {
      const c = (k) => (((palette[i * 3 + k] & 63) * 255 + 31) / 63) | 0;
      lut[i] = 0xff000000 | (c(2) << 16) | (c(1) << 8) | c(0);
    }
    for (let i = 0; i < 64000; i++) out32[i] = lut[pixels[i]];
  }
  veska.rgb = (pixels, palette) => {
    const out = new Uint8Array(64000 * 3);
    const px = new Uint32Array(64000);
    rgba(pixels, palette, px);
    for (let i = 0; i < 64000; i++) {
      out[i * 3] = px[i] & 255;
      out[i * 3 + 1] = (px[i] >> 8) & 255;
      out[i * 3 + 2] = (px[i] >> 16) & 255;
    }
    return out;
  };

  function draw() {
    if (latest.dirty) {
      latest.dirty = false;
      const text = $('textscreen');
      if (latest.mode === 0x13) {
        rgba(latest.pixels, latest.palette, image32);
        ctx2d.putImageData(image, 0, 0);
        text.textContent = '';
        if (veska.firstPictureMs === null) veska.firstPictureMs = performance.now();
      } else {
        ctx2d.fillStyle = '#000';
        ctx2d.fillRect(0, 0, 320, 200);
        let rows = [];
        for (let r = 0; r < 25; r++)
          rows.push(String.fromCharCode(...latest.text.subarray(r * 80, r * 80 + 80))
            .replace(/[\0-\x1f]/g, ' ').trimEnd());
        text.textContent = rows.join('\n').trimEnd();
      }
    }
    if (!seeking) $('timeline').value = latest.time.toFixed(1);
    $('time').textContent = `${latest.time.toFixed(1)} s / ${duration.toFixed(1)} s`;
    requestAnimationFrame(draw);
  }

  // ---- The game drive ---------------------------------------------------------------
  function clearDrive() {
    for (const name of core.FS.readdir(GAME_DIR))
      if (name !== '.' && name !== '..') core.FS.unlink(GAME_DIR + '/' + name);
  }
  async function loadDemo() {
    const list = await (await fetch('demo/files.json')).json();
    const files = await Promise.all(list.map(async (name) =>
      [name, new Uint8Array(await (await fetch('demo/' + name)).arrayBuffer())]));
    clearDrive();
    for (const [name, bytes] of files) core.FS.writeFile(GAME_DIR + '/' + name, bytes);
    $('drive').textContent = 'Drive C: the demo game.';
  }
  // The files of one folder (subfolders are not the program's business) become drive C:.
  veska.loadFolder = async (files, label) => {
    files = Array.from(files).filter((f) => !f.webkitRelativePath ||
      f.webkitRelativePath.split('/').length <= 2);
    const loaded = await Promise.all(files.map(async (f) =>
      [f.name, new Uint8Array(await f.arrayBuffer())]));
    clearDrive();
    for (const [name, bytes] of loaded) core.FS.writeFile(GAME_DIR + '/' + name, bytes);
    $('drive').textContent = `Drive C: ${label || 'your folder'} (${loaded.length} files).`;
    veska.restart();
  };

  async function filesOfEntry(entry) {
    if (entry.isFile) return [await new Promise((ok, fail) => entry.file(ok, fail))];
    const reader = entry.createReader();
    const out = [];
    for (;;) {
      const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
      if (!batch.length) break;
      for (const e of batch) if (e.isFile) out.push(await new Promise((ok, fail) => e.file(ok, fail)));
    }
    return out;
  }

  // ---- Controls -----------------------------------------------------------------------
  const KEY_NAMES = {
    Escape: 'Esc', Minus: 'Minus', Equal: 'Equals', Backspace: 'Backspace', Tab: 'Tab',
    BracketLeft: 'LeftBracket', BracketRight: 'RightBracket', Enter: 'Enter',
    ControlLeft: 'Ctrl', ControlRight: 'RightCtrl', Semicolon: 'Semicolon', Quote: 'Quote',
    Backquote: 'Backquote', ShiftLeft: 'Shift', ShiftRight: 'RightShift',
    Backslash: 'Backslash', Comma: 'Comma', Period: 'Period', Slash: 'Slash',
    NumpadMultiply: 'KpMultiply', AltLeft: 'Alt', AltRight: 'RightAlt', Space: 'Space',
    CapsLock: 'CapsLock', NumLock: 'NumLock', ScrollLock: 'ScrollLock', Numpad7: 'KpHome',
    Numpad8: 'KpUp', Numpad9: 'KpPageUp', NumpadSubtract: 'KpMinus', Numpad4: 'KpLeft',
    Numpad5: 'Kp5', Numpad6: 'KpRight', NumpadAdd: 'KpPlus', Numpad1: 'KpEnd',
    Numpad2: 'KpDown', Numpad3: 'KpPageDown', Numpad0: 'KpInsert', NumpadDecimal: 'KpDelete',
    NumpadEnter: 'KpEnter', NumpadDivide: 'KpDivide', Home: 'Home', ArrowUp: 'Up',
    PageUp: 'PageUp', ArrowLeft: 'Left', ArrowRight: 'Right', End: 'End', ArrowDown: 'Down',
    PageDown: 'PageDown', Insert: 'Insert', Delete: 'Delete',
  };
  function keyName(code) {
    if (/^Key[A-Z]$/.test(code)) return code.slice(3);
    if (/^Digit[0-9]$/.test(code)) return code.slice(5);
    if (/^F([1-9]|1[0-2])$/.test(code)) return code;
    return KEY_NAMES[code] || null;
  }
  function onKey(e, down) {
    sound.start();
    if (e.target.tagName === 'INPUT' && e.target.type !== 'range') return;
    if (e.ctrlKey || e.metaKey) return;  // the browser's own shortcuts
    const name = keyName(e.code);
    if (!name) return;
    keys.push({ name, down });
    if (!['F11', 'F12', 'Tab'].includes(name)) e.preventDefault();
  }

  function wireControls() {
    window.addEventListener('keydown', (e) => onKey(e, true));
    window.addEventListener('keyup', (e) => onKey(e, false));
    window.addEventListener('pointerdown', () => sound.start());
    $('pause').onclick = () => veska.pause();
    $('restart').onclick = () => veska.restart();
    $('demo').onclick = async () => { await loadDemo(); veska.restart(); };
    const tl = $('timeline');
    tl.addEventListener('input', () => {
      seeking = true;
      $('time').textContent = `${Number(tl.value).toFixed(1)} s / ${duration.toFixed(1)} s`;
    });
    tl.addEventListener('change', () => { seeking = false; veska.seek(Number(tl.value)); });
    $('fullscreen').onclick = () => {
      if (document.fullscreenElement) document.exitFullscreen();
      else $('stage').requestFullscreen();
    };
    $('open').onclick = async () => {
      if (window.showDirectoryPicker) {
        try {
          const dir = await window.showDirectoryPicker();
          const files = [];
          for await (const h of dir.values()) if (h.kind === 'file') files.push(await h.getFile());
          await veska.loadFolder(files, dir.name);
        } catch (e) {
          if (e.name !== 'AbortError') showMessage(String(e));
        }
      } else {
        $('folder').click();
      }
    };
    $('folder').onchange = (e) => veska.loadFolder(e.target.files, 'your folder');
    document.addEventListener('dragover', (e) => {
      e.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      document.body.classList.remove('dragging');
      const items = Array.from(e.dataTransfer.items || []);
      const entries = items.map((i) => i.webkitGetAsEntry && i.webkitGetAsEntry()).filter(Boolean);
      let files = [];
      let label = 'the dropped files';
      if (entries.length === 1 && entries[0].isDirectory) {
        files = await filesOfEntry(entries[0]);
        label = entries[0].name;
      } else if (entries.length) {
        for (const en of entries) if (en.isFile) files.push(...await filesOfEntry(en));
      } else {
        files = Array.from(e.dataTransfer.files);
      }
      if (files.length) await veska.loadFolder(files, label);
    });
  }

  // ---- Start ------------------------------------------------------------------------
  veska.ready = (async () => {
    core = await createVeskaCore({ host, noExitRuntime: true });
    core.FS.mkdir(GAME_DIR);
    await loadDemo();
    veska.loadedMs = performance.now();
    wireControls();
    requestAnimationFrame(draw);
    const t = Number(params.get('t'));
    veska.restart(t > 0 ? { startAt: t } : {});
  })();
  veska.ready.catch((e) => showMessage('The page could not start: ' + e));
})();
