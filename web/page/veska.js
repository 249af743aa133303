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
//   veska.moment(text)          a link's moment ("12.5", "scene:5") -> { time, notice }
//   veska.length()              { end, scenes: [start, ...] } of the drive's run, in seconds
//                               (a folder of one's own: from a silent pre-scan; and
//                               veska.lengthAtFirstPicture: as known at the run's first)
//   veska.link()                the address of the moment shown (what "Copy link" copies)
//   veska.loadDemo()            the demo drive again, and a new run
//   veska.arrived()             true once the run last asked for shows its first picture
//   veska.step() / mute(on)     one retrace while paused / sound off or on
//   veska.speed(s)              fast forward: 1, 2, 4 or 8 virtual seconds per wall second
//                               (no argument: as it is); veska.fastForward(): the next
//                               of them, as the F key
//   veska.volume(v)             the volume in tenths, 1 .. 10 (no argument: as it is)
//   veska.gain()                the gain the speakers get now (0: muted or fast)
//   veska.fetched               the demo drive's files fetched so far (the page fetches a
//                               file when the program first opens it)
//   veska.savePicture()         saves the picture shown as PNG (1600 x 1200, 4:3); a
//                               promise of { name, blob, time }
//   veska.saveClip(from, to)    records virtual seconds [from, to] with the sound as WebM
//                               (640 x 480) and saves it; veska.stopClip() ends it early
//   veska.clipSpan()            the span a clip takes by default: { from, to }
//   veska.clipVideoDelay        seconds by which a clip's pictures follow their sound into
//                               the recorder (0.1: the time the recorder's sound takes)
//   veska.saved / onsaved       the last file saved ({ name, blob }) / called with it
//   veska.lastClip              how the last clip's recording went: { wallS, soundS,
//                               lateS, pictures } (wall-clock and sound-clock seconds,
//                               how late it began, the pictures drawn into it)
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
  let stepRequested = false;
  let framesThisRun = 0;
  let runDefaults = { paced: true, captures: [], keepSamples: false };
  // The run's length and scene starts (seconds): the demo's come with the page, a folder
  // of one's own is measured by a silent pre-scan before its first picture.
  let length = { end: null, scenes: [] };
  const RETRACE_S = 1 / 70.086;
  let seeking = false;
  let scrubTo = null;  // a moment the timeline was dragged to, not yet sought
  // The demo drive is fetched file by file when the program opens each one: its names
  // (upper case -> name on the server) and what has been fetched; null for a folder of
  // one's own, which is wholly in the page already.
  let lazyDrive = null;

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
    gain: null,
    mix: null,
    // What reaches the speakers: nothing while muted or fast, else the volume.
    level: 1,
    // A stream of the sound for a clip (MediaRecorder); null without Web Audio.
    stream() {
      this.start();
      if (!this.ctx) return null;
      if (!this.recording) {
        this.recording = this.ctx.createMediaStreamDestination();
        this.mix.connect(this.recording);
      }
      return this.recording.stream;
    },
    recording: null,
    setLevel(g) {
      this.level = g;
      if (this.gain) this.gain.gain.value = g;
    },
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
      // Every chunk goes to the mix; the mix to the speakers through the mute control,
      // and to a clip being recorded (which keeps its sound when muted).
      this.mix = this.ctx.createGain();
      this.gain = this.ctx.createGain();
      this.gain.gain.value = this.level;
      this.mix.connect(this.gain);
      this.gain.connect(this.ctx.destination);
      $('sound').textContent = 'Sound on.';
    },
    // Where virtual time meets the sound's clock: the virtual second `v` of the last
    // chunk's end plays at the context's second `c` (null before the first chunk).
    anchor: null,
    // The context's second at which virtual second t is heard.
    when(t) { return this.anchor ? this.anchor.c + (t - this.anchor.v) : null; },
    push(samples, endT) {
      if (!this.ctx || this.ctx.state !== 'running') return;
      for (let i = 0; i < samples.length; i++) {
        this.chunk[this.fill++] = samples[i] / 32768;
        if (this.fill === this.chunk.length) {
          this.flush();
          this.anchor = { v: endT - (samples.length - 1 - i) / CHIP_RATE_HZ, c: this.next };
        }
      }
    },
    flush() {
      const buf = this.ctx.createBuffer(1, this.fill, CHIP_RATE_HZ);
      buf.copyToChannel(this.chunk.subarray(0, this.fill), 0);
      const src = this.ctx.createBufferSource();
      src.buffer = buf;
      src.connect(this.mix);
      // Behind (a stall, a seek): start again a little ahead instead of piling up.
      const t = Math.max(this.next, this.ctx.currentTime + 0.05);
      src.start(t);
      this.next = t + this.fill / CHIP_RATE_HZ;
      this.fill = 0;
      this.scheduled++;
    },
  };

  // ---- What the core asks and tells ----------------------------------------------------
  let wakeRunner = null;
  const host = {
    run: null,
    nextRun: () => (pendingRun ? Promise.resolve() : new Promise((ok) => { wakeRunner = ok; })),
    takeRun() {
      if (!pendingRun) return false;
      host.run = pendingRun;
      pendingRun = null;
      stop = false;
      running = true;
      if (host.run.scan) return true;
      veska.captures = new Map();
      veska.audio = { samples: 0, nonzero: 0, firstNonzeroAt: null,
        kept: host.run.keepSamples ? [] : null };
      veska.ended = null;
      latest.time = host.run.startAt;
      framesThisRun = 0;
      sound.anchor = null;  // the new run's sound is anchored by its first chunk
      sound.fill = 0;
      showMessage('');
      return true;
    },
    // The program is about to open `name`: fetch it into the drive when it is a demo file
    // not fetched yet (DOS names are found without regard to case).
    async wantFile(name) {
      if (!lazyDrive) return;
      const key = String(name).replace(/^.*[\\/:]/, '').toUpperCase();
      const file = lazyDrive.names.get(key);
      if (!file || lazyDrive.fetched.has(file)) return;
      const drive = lazyDrive;
      drive.fetched.add(file);
      const bytes = new Uint8Array(await (await fetch('demo/' + file)).arrayBuffer());
      if (lazyDrive === drive) core.FS.writeFile(GAME_DIR + '/' + file, bytes);
      veska.fetched.push(file);
    },
    stopRequested: () => stop,
    paused: () => paused,
    speed: () => speed,
    takeKey: () => keys.shift() || null,
    takeStep() {
      const s = stepRequested;
      stepRequested = false;
      return s;
    },
    frame(t, mode, pixels, palette, text) {
      // What the page knew of the run's length when its first picture came (for tests).
      if (framesThisRun++ === 0) veska.lengthAtFirstPicture = veska.length();
      latest.time = t;
      latest.mode = mode;
      latest.pixels.set(pixels);
      latest.palette.set(palette);
      latest.text.set(text);
      latest.dirty = true;
      // Paused: this is the retrace held (a retrace or two after the click, which the
      // run was computing), and the address says so.
      if (paused) followAddress(t);
      clipFrame();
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
      // Fast forward plays no sound (and queues none).
      if (host.run.paced && speed === 1) sound.push(samples, endT);
    },
    capture(t, mode, pixels, palette) {
      veska.captures.set(t, { mode, pixels, palette });
    },
    // The pre-scan's result: the length and the scenes, then the run itself.
    scanned(endT, status, starts) {
      running = false;
      if (stop) return;  // another run was asked for meanwhile
      if (status >= 0 && starts.length) setLength({ end: endT, scenes: starts });
      veska.restart(host.run.then);
    },
    ended(status, consoleText, endT) {
      running = false;
      if (stop) return;  // stopped for a new run: nothing to report
      if (sound.ctx && sound.fill && host.run.paced) sound.flush();  // the last sound
      veska.ended = { status, console: consoleText, time: endT };
      if (endT > 1 && length.end === null) setLength({ end: endT, scenes: [] });
      const said = consoleText.replace(/^\s+|\s+$/g, '');
      if (said) showMessage(said);
      if (veska.onended) veska.onended(veska.ended);
    },
  };

  function timeText(t) {
    return `${t.toFixed(1)} s / ${length.end === null ? '…' : length.end.toFixed(1) + ' s'}`;
  }
  function setLength(l) {
    length = l;
    $('timeline').max = l.end === null ? 69 : l.end.toFixed(2);
    // The scene marks: a tick on the timeline at each scene's start.
    const marks = $('scenemarks');
    marks.textContent = '';
    l.scenes.forEach((t, i) => {
      const o = document.createElement('option');
      o.value = t.toFixed(2);
      o.label = `scene ${i + 1}`;
      marks.appendChild(o);
    });
  }
  veska.length = () => ({ end: length.end, scenes: length.scenes.slice() });
  // The last moment a run can start at and still show something: two retraces before
  // its end, as the window's seeks stop.
  const lastMoment = () => (length.end === null ? Infinity : Math.max(0, length.end - 2 * RETRACE_S));

  // A moment as a link gives it: seconds or scene:N. Anything else, or a moment outside
  // the run, gives the nearest valid moment and a notice saying so.
  veska.moment = (text) => {
    text = String(text).trim();
    const last = lastMoment();
    const sec = (t) => `${t.toFixed(1)} s`;
    let m = /^scene:(\d+)$/i.exec(text);
    if (m && length.scenes.length) {
      const n = Number(m[1]);
      const count = length.scenes.length;
      if (n >= 1 && n <= count) return { time: Math.min(length.scenes[n - 1], last), notice: '' };
      const k = n < 1 ? 1 : count;
      return { time: Math.min(length.scenes[k - 1], last),
        notice: `t=${text}: there are scenes 1 to ${count}; starting at scene ${k}.` };
    }
    if (m) return { time: 0, notice: `t=${text}: the scenes of this game are not known yet; starting at the start.` };
    if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text)) {
      const t = Number(text);
      if (t < 0) return { time: 0, notice: `t=${text}: before the start; starting at 0.0 s.` };
      if (t > last) return { time: last, notice: `t=${text}: past the end (${sec(length.end)}); starting at ${sec(last)}.` };
      return { time: t, notice: '' };
    }
    return { time: 0, notice: `t=${text}: not a moment (seconds, or scene:N); starting at the start.` };
  };

  // The address follows the moment shown (replacing it: the history does not fill up).
  function momentText(t) {
    // Rounded up to the millisecond: a run started there shows the same retrace.
    return String(Math.ceil(t * 1000 - 1e-6) / 1000);
  }
  veska.link = (t = latest.time) => {
    const u = new URL(location.href);
    u.searchParams.set('t', momentText(t));
    return u.href;
  };
  function followAddress(t) {
    history.replaceState(history.state, '', veska.link(t));
  }

  let noticeTimer = null;
  function showNotice(text, ms = 8000) {
    const n = $('notice');
    n.textContent = text;
    n.classList.toggle('shown', text !== '');
    clearTimeout(noticeTimer);
    if (text) noticeTimer = setTimeout(() => n.classList.remove('shown'), ms);
  }
  veska.notice = () => ($('notice').classList.contains('shown') ? $('notice').textContent : '');

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.classList.toggle('shown', text !== '');
  }

  // ---- Runs -------------------------------------------------------------------------
  veska.configure = (opts) => Object.assign(runDefaults, opts);
  veska.restart = (opts = {}) => {
    pendingRun = Object.assign({ startAt: 0 }, runDefaults, opts);
    veska.startAt = pendingRun.startAt;
    pendingRun.captures = (pendingRun.captures || []).slice().sort((a, b) => a - b);
    if (running) stop = true;
    if (wakeRunner) { wakeRunner(); wakeRunner = null; }
    // Another moment ends a clip being recorded (what it has is kept).
    if (clip && clip.started && clip.recorder.state !== 'inactive') clip.recorder.stop();
  };
  veska.seek = (t) => {
    const at = Math.min(Math.max(0, Number(t) || 0), lastMoment());
    followAddress(at);
    veska.restart({ startAt: at });
  };
  veska.pause = (on) => {
    paused = on === undefined ? !paused : !!on;
    document.body.classList.toggle('paused', paused);
    if (paused) followAddress(latest.time);
    $('pause').textContent = paused ? 'Go on' : 'Pause';
    if (sound.ctx) paused ? sound.ctx.suspend() : sound.ctx.resume();
    if (clip && clip.started) {
      const r = clip.recorder;
      if (paused && r.state === 'recording') r.pause();
      if (!paused && r.state === 'paused') r.resume();
    }
  };
  // True once the run last asked for has shown its first picture.
  veska.arrived = () => !pendingRun && framesThisRun > 0;
  veska.step = () => { if (paused) stepRequested = true; };
  let muted = false;
  let volumeTenths = 10;
  let speed = 1;
  // The speakers' gain follows mute, the volume and fast forward. A clip records the
  // sound before this gain: it keeps its sound whatever the speakers get.
  function setSound() {
    sound.setLevel(muted || speed > 1 ? 0 : volumeTenths / 10);
  }
  veska.mute = (on) => {
    muted = on === undefined ? !muted : !!on;
    setSound();
    $('mute').textContent = muted ? 'Sound on' : 'Mute';
    $('mute').setAttribute('aria-pressed', String(muted));
  };
  veska.muted = () => muted;
  veska.gain = () => sound.level;
  // The volume in tenths (1 .. 10); changing it turns the sound on again, as in the window.
  veska.volume = (v) => {
    if (v === undefined) return volumeTenths;
    volumeTenths = Math.min(10, Math.max(1, Math.round(Number(v)) || 1));
    if (muted) veska.mute(false);
    setSound();
    const said = `${volumeTenths * 10} %`;
    $('volume').value = String(volumeTenths);
    $('volume').setAttribute('aria-valuetext', said);
    $('volumetext').textContent = said;
    showNotice(`volume ${said}`, 2000);
    return volumeTenths;
  };
  // Fast forward: the run paced to 2, 4 or 8 times real time, every retrace computed as
  // at 1x (some not shown), no sound. A clip being recorded keeps its real time: the
  // speed does not change until it ends.
  veska.speed = (s) => {
    if (s !== undefined && clip) {
      showNotice('Fast forward waits until the clip is saved.', 2000);
      return speed;
    }
    const next = Number(s);
    if (s === undefined || next === speed || ![1, 2, 4, 8].includes(next)) return speed;
    speed = next;
    // What was queued at the old speed is dropped; the sound starts afresh at 1x.
    sound.fill = 0;
    sound.anchor = null;
    setSound();
    const b = $('speed');
    b.textContent = `${speed}x`;
    b.setAttribute('aria-label', `Fast forward, now ${speed}x`);
    b.setAttribute('aria-pressed', String(speed > 1));
    showNotice(speed > 1 ? `fast forward ${speed}x` : 'normal speed', 2000);
    return speed;
  };
  veska.fastForward = () => veska.speed(speed >= 8 ? 1 : speed * 2);
  veska.paused = () => paused;
  veska.help = () => helpShown();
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
    if (scrubTo !== null && (veska.arrived() || !running)) {
      veska.seek(scrubTo);
      scrubTo = null;
    }
    if (!seeking) $('timeline').value = latest.time.toFixed(2);
    const said = timeText(seeking ? Number($('timeline').value) : latest.time);
    if ($('time').textContent !== said) {
      $('time').textContent = said;
      $('timeline').setAttribute('aria-valuetext', said);
    }
    requestAnimationFrame(draw);
  }

  // ---- Pictures and clips to keep ---------------------------------------------------
  // A saved picture is the frame at the CRT's 4:3 with every pixel a 5 x 6 block
  // (1600 x 1200): whole multiples, so each of the 320 x 200 pixels keeps its exact
  // colour and shape. A clip is 640 x 480, each pixel 2 wide and 2 or 3 high (a video
  // encoder smooths the rest), with the page's sound.
  const PICTURE_W = 1600, PICTURE_H = 1200, CLIP_W = 640, CLIP_H = 480;
  let gameName = 'demo';
  const fileMoment = (t) => momentText(t);
  function download(blob, name) {
    veska.saved = { name, blob };
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(a.href), 60000);
    if (veska.onsaved) veska.onsaved(veska.saved);
  }
  // The text screen (before the ending starts and after it ends) drawn into a picture.
  function drawText(c, w, h, text = latest.text) {
    c.fillStyle = '#000';
    c.fillRect(0, 0, w, h);
    c.fillStyle = '#aaa';
    c.font = `${Math.floor(h / 25)}px monospace`;
    c.textBaseline = 'top';
    for (let r = 0; r < 25; r++) {
      const row = String.fromCharCode(...text.subarray(r * 80, r * 80 + 80))
        .replace(/[\0-\x1f]/g, ' ');
      for (let col = 0; col < 80; col++)
        if (row[col] !== ' ') c.fillText(row[col], col * w / 80, r * h / 25, w / 80);
    }
  }
  veska.savePicture = () => new Promise((done) => {
    const c = document.createElement('canvas');
    c.width = PICTURE_W;
    c.height = PICTURE_H;
    const g = c.getContext('2d');
    const t = latest.time;
    if (latest.mode === 0x13) {
      const px = new Uint32Array(64000);
      rgba(latest.pixels, latest.palette, px);
      const big = g.createImageData(PICTURE_W, PICTURE_H);
      const out = new Uint32Array(big.data.buffer);
      const sx = PICTURE_W / 320, sy = PICTURE_H / 200;
      for (let y = 0; y < PICTURE_H; y++) {
        const row = ((y / sy) | 0) * 320;
        for (let x = 0; x < PICTURE_W; x++) out[y * PICTURE_W + x] = px[row + ((x / sx) | 0)];
      }
      g.putImageData(big, 0, 0);
    } else {
      drawText(g, PICTURE_W, PICTURE_H);
    }
    c.toBlob((blob) => {
      const name = `${gameName}-${fileMoment(t)}.png`;
      download(blob, name);
      showNotice(`Saved ${name}.`);
      done({ name, blob, time: t });
    }, 'image/png');
  });

  // The clip being recorded: { from, to, recorder, canvas, stream, frames, started }.
  let clip = null;
  // Seconds by which a clip's pictures enter the recorder after their sound is heard:
  // the sound reaches the recorder that much later than a picture drawn at once.
  veska.clipVideoDelay = 0.1;
  // The span a clip takes unless a person says otherwise: the scene shown, or ten
  // seconds from the moment shown when the scenes are not known.
  veska.clipSpan = (t = shownTime()) => {
    const end = length.end === null ? t + 10 : length.end;
    let from = t, to = Math.min(end, t + 10);
    if (length.scenes.length) {
      from = 0;
      for (const s of length.scenes) if (s <= t + 1e-6) from = s;
      const n = nextScene(from);
      to = n === null ? end : n;
    }
    return { from: Math.round(from * 10) / 10, to: Math.round(to * 10) / 10 };
  };
  // Records virtual seconds [from, to] as it plays: a seek to `from`, then the sound and
  // the pictures until `to`, on the sound's clock (each picture enters the clip when its
  // moment is heard, so picture and sound keep together however the machine keeps up;
  // pausing pauses the clip). The file is named after the game and the span
  // ("demo-11.2-16.6.webm").
  veska.saveClip = (from, to) => {
    if (clip) return false;
    from = Math.max(0, Math.min(Number(from), lastMoment()));
    to = Math.min(Number(to), length.end === null ? Infinity : length.end);
    if (!(to > from)) return false;
    const audio = sound.stream();
    if (!audio) {
      showNotice('This browser gives the page no sound to record.');
      return false;
    }
    // A clip is recorded in real time, with its sound.
    if (speed !== 1) veska.speed(1);
    const canvas2 = document.createElement('canvas');
    canvas2.width = CLIP_W;
    canvas2.height = CLIP_H;
    const stream = canvas2.captureStream(0);  // a frame when the clip asks for one
    for (const track of audio.getAudioTracks()) stream.addTrack(track);
    const type = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm'].find((m) => MediaRecorder.isTypeSupported(m));
    const recorder = new MediaRecorder(stream, { mimeType: type, videoBitsPerSecond: 4e6 });
    const parts = [];
    recorder.ondataavailable = (e) => { if (e.data.size) parts.push(e.data); };
    const name = `${gameName}-${from.toFixed(1)}-${to.toFixed(1)}.webm`;
    clip = { from, to, recorder, canvas: canvas2, stream, frames: [], started: false, late: 0, drawn: 0, pump: 0,
      videoDelay: veska.clipVideoDelay };
    recorder.onstop = () => {
      clearInterval(clip.pump);
      clip = null;
      $('clipbutton').textContent = 'Save clip';
      const blob = new Blob(parts, { type: 'video/webm' });
      download(blob, name);
      showNotice(`Saved ${name}.`);
    };
    $('clipbutton').textContent = 'Stop clip';
    showNotice(`Recording ${from.toFixed(1)}–${to.toFixed(1)} s…`);
    if (paused) veska.pause(false);
    veska.seek(from);
    // Started now and held until the span's first moment is heard: a recorder takes a
    // moment to get going, which would cut the clip's start.
    recorder.start();
    recorder.pause();
    clip.pump = setInterval(clipPump, 4);
    return true;
  };
  // Ends the clip being recorded (what is recorded so far is saved).
  veska.stopClip = () => {
    if (!clip) return;
    if (clip.started) {
      clip.recorder.stop();
    } else {
      clearInterval(clip.pump);
      clip.recorder.onstop = null;
      clip.recorder.stop();
      clip = null;
      $('clipbutton').textContent = 'Save clip';
      showNotice('');
    }
  };
  // Each retrace's picture while a clip records (all 70 a second) waits until its moment
  // is heard.
  function clipFrame() {
    if (!clip || !veska.arrived() || latest.time < clip.from - 0.1) return;
    const f = { time: latest.time, mode: latest.mode, pixels: latest.pixels.slice(),
      palette: latest.palette.slice() };
    if (f.mode !== 0x13) f.text = latest.text.slice();
    clip.frames.push(f);
    if (clip.frames.length > 70) clip.frames.shift();  // a stalled sound: not without end
  }
  const clipSmall = document.createElement('canvas');
  clipSmall.width = 320;
  clipSmall.height = 200;
  const clipImage = clipSmall.getContext('2d').createImageData(320, 200);
  function drawClipFrame(f) {
    const g = clip.canvas.getContext('2d');
    if (f.mode === 0x13) {
      rgba(f.pixels, f.palette, new Uint32Array(clipImage.data.buffer));
      clipSmall.getContext('2d').putImageData(clipImage, 0, 0);
      g.imageSmoothingEnabled = false;
      g.drawImage(clipSmall, 0, 0, CLIP_W, CLIP_H);
    } else {
      drawText(g, CLIP_W, CLIP_H, f.text);
    }
    clip.stream.getVideoTracks()[0].requestFrame();
  }
  // On the sound's clock: the clip starts when `from` is heard, takes each picture when
  // its moment is heard, and ends when `to` is.
  function clipPump() {
    if (!clip || !sound.ctx || sound.anchor === null || paused) return;
    // The clip's clock runs behind the sound's by the time the recorder's sound takes to
    // reach it, so that each picture lands beside its sound.
    const now = sound.ctx.currentTime - clip.videoDelay;
    if (!clip.started) {
      if (sound.when(clip.from) > now) return;
      clip.started = true;
      clip.recorder.resume();
      // A late timer (a busy machine) starts the recording a little after `from` is
      // heard: it then ends as much after `to`, so that the clip lasts the span.
      clip.late = now - sound.when(clip.from);
      clip.began = { wall: performance.now(), sound: now };
    }
    const end = clip.to + clip.late;
    let due = null;
    while (clip.frames.length && sound.when(clip.frames[0].time) <= now &&
           clip.frames[0].time < end) due = clip.frames.shift();
    if (due) {
      drawClipFrame(due);
      clip.drawn++;
    }
    if (sound.when(end) <= now && clip.recorder.state !== 'inactive') {
      // How the recording went, for a person (or a test) puzzled by a clip's length: the
      // wall-clock and sound-clock seconds it took, how late it began and the pictures drawn.
      veska.lastClip = { wallS: (performance.now() - clip.began.wall) / 1000,
        soundS: now - clip.began.sound, lateS: clip.late, pictures: clip.drawn };
      clip.recorder.stop();
    }
  }

  // ---- The game drive ---------------------------------------------------------------
  function clearDrive() {
    for (const name of core.FS.readdir(GAME_DIR))
      if (name !== '.' && name !== '..') core.FS.unlink(GAME_DIR + '/' + name);
  }
  // The demo's list and scenes are asked for at once (the page's head preloads them),
  // while the core compiles.
  const json = (url) => fetch(url).then((r) => r.json());
  let demoFirst = [json('demo/files.json'), json('demo/scenes.json')];
  async function loadDemo() {
    const [list, scan] = await Promise.all(demoFirst || [json('demo/files.json'), json('demo/scenes.json')]);
    demoFirst = null;
    clearDrive();
    lazyDrive = { names: new Map(list.map((n) => [n.toUpperCase(), n])), fetched: new Set() };
    setLength({ end: scan.end, scenes: scan.scenes.map((sc) => sc.start) });
    $('drive').textContent = 'Drive C: the demo game.';
  }
  veska.fetched = [];
  veska.loadDemo = async () => { await loadDemo(); gameName = 'demo'; veska.seek(0); };
  // A folder's name as a file name's first part.
  const fileName = (label) => (label && !/^(your folder|the dropped files)$/.test(label)
    ? label.replace(/[^A-Za-z0-9._-]+/g, '_').replace(/^[._]+/, '') : '') || 'game';
  // The files of one folder (subfolders are not the program's business) become drive C:.
  veska.loadFolder = async (files, label) => {
    files = Array.from(files).filter((f) => !f.webkitRelativePath ||
      f.webkitRelativePath.split('/').length <= 2);
    const loaded = await Promise.all(files.map(async (f) =>
      [f.name, new Uint8Array(await f.arrayBuffer())]));
    clearDrive();
    lazyDrive = null;
    setLength({ end: null, scenes: [] });
    for (const [name, bytes] of loaded) core.FS.writeFile(GAME_DIR + '/' + name, bytes);
    $('drive').textContent = `Drive C: ${label || 'your folder'} (${loaded.length} files).`;
    gameName = fileName(label);
    // First the silent pre-scan (the length and the scenes), then the run.
    veska.restart({ scan: true, paced: false, captures: [], then: {} });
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
  // The window's time controls, on the same keys; M (mute) is the page's own.
  function previousScene(t) {
    let best = 0;
    for (const s of length.scenes) if (s + 1 < t) best = s;
    return best;
  }
  function nextScene(t) {
    for (const s of length.scenes) if (s > t + 1e-6) return s;
    return null;
  }
  const shownTime = () => (pendingRun ? pendingRun.startAt : latest.time);
  function controlKey(e) {
    const t = shownTime();
    switch (e.code) {
      case 'F1': toggleHelp(); return true;
      case 'Space': veska.pause(); return true;
      case 'Period': veska.step(); return true;
      case 'ArrowLeft': veska.seek(Math.max(0, t - 5)); return true;
      case 'ArrowRight': {
        const end = length.end === null ? Infinity : length.end - 1;
        veska.seek(Math.max(t, Math.min(t + 5, end)));
        return true;
      }
      case 'PageUp': veska.seek(previousScene(t)); return true;
      case 'PageDown': {
        const n = nextScene(t);
        if (n !== null) veska.seek(n);
        return true;
      }
      case 'Home': veska.seek(0); return true;
      case 'KeyM': veska.mute(); return true;
      case 'KeyF': veska.fastForward(); return true;
      case 'Minus':
      case 'NumpadSubtract': veska.volume(volumeTenths - 1); return true;
      case 'Equal':
      case 'NumpadAdd': veska.volume(volumeTenths + 1); return true;
      case 'F11': toggleFullscreen(); return true;
      case 'Enter':
      case 'NumpadEnter':
        if (e.altKey) { toggleFullscreen(); return true; }
        return false;
      case 'Escape':
        if (helpShown()) { toggleHelp(); return true; }
        return false;
      default: return false;
    }
  }
  // Keys on a focused control (a button, the timeline) are that control's; the others
  // are the page's time controls and, while a run goes on and is not paused, the
  // emulated keyboard's.
  const ownKeys = { BUTTON: ['Space', 'Enter', 'NumpadEnter', 'Tab'],
    INPUT: ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'PageUp', 'PageDown', 'Home', 'End', 'Tab'] };
  function onKey(e, down) {
    sound.start();
    if (e.target.tagName === 'INPUT' && e.target.type !== 'range') return;
    if (e.ctrlKey || e.metaKey) return;  // the browser's own shortcuts
    if ((ownKeys[e.target.tagName] || []).includes(e.code)) return;
    let handled = false;
    // Held down, the volume keys go on changing it; the others act once.
    const repeats = ['Minus', 'NumpadSubtract', 'Equal', 'NumpadAdd'].includes(e.code);
    if (down && (!e.repeat || repeats)) handled = controlKey(e);
    else if (down) handled = ['Space', 'Period', 'F1', 'F11', 'KeyF'].includes(e.code);
    const name = keyName(e.code);
    if (name && running && !paused && !helpShown()) keys.push({ name, down });
    if (handled || (name && !['F12', 'Tab'].includes(name))) e.preventDefault();
  }

  function helpShown() { return $('help').classList.contains('shown'); }
  function toggleHelp() {
    const h = $('help');
    h.classList.toggle('shown');
    $('helpbutton').setAttribute('aria-expanded', String(helpShown()));
  }
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.body.requestFullscreen().catch(() => {});
  }

  function wireControls() {
    window.addEventListener('keydown', (e) => onKey(e, true));
    window.addEventListener('keyup', (e) => onKey(e, false));
    window.addEventListener('pointerdown', () => sound.start());
    let pointerTimer = null;
    window.addEventListener('pointermove', () => {
      document.body.classList.add('pointer');
      clearTimeout(pointerTimer);
      pointerTimer = setTimeout(() => document.body.classList.remove('pointer'), 2000);
    });
    $('pause').onclick = () => veska.pause();
    $('restart').onclick = () => veska.seek(0);
    $('demo').onclick = () => veska.loadDemo();
    $('copylink').onclick = async () => {
      const link = veska.link();
      followAddress(latest.time);
      try {
        await navigator.clipboard.writeText(link);
        showNotice('Link copied: ' + link);
      } catch (e) {
        showNotice('Copy this link: ' + link);
      }
    };
    const tl = $('timeline');
    // Dragging scrubs: the picture follows, one seek at a time (the next one goes to
    // where the timeline is when the previous one shows its picture).
    tl.addEventListener('input', () => {
      seeking = true;
      $('time').textContent = timeText(Number(tl.value));
      scrubTo = Number(tl.value);
    });
    tl.addEventListener('change', () => {
      seeking = false;
      scrubTo = null;
      if (Math.abs(Number(tl.value) - veska.startAt) > 1e-9) veska.seek(Number(tl.value));
    });
    $('picture').onclick = () => veska.savePicture();
    // Save clip: a span to record (the scene shown, unless changed), or, while one is
    // recording, its end.
    const clipForm = $('clip');
    const showClip = (on) => {
      clipForm.classList.toggle('shown', on);
      $('clipbutton').setAttribute('aria-expanded', String(on));
      $('cliperror').textContent = '';
    };
    veska.clipForm = () => clipForm.classList.contains('shown');
    $('clipbutton').onclick = () => {
      if (clip) return veska.stopClip();
      if (veska.clipForm()) return showClip(false);
      const span = veska.clipSpan();
      const end = length.end === null ? '' : length.end.toFixed(1);
      for (const id of ['clipfrom', 'clipto']) $(id).max = end;
      $('clipfrom').value = span.from;
      $('clipto').value = span.to;
      showClip(true);
      $('clipfrom').focus();
    };
    $('clipcancel').onclick = () => { showClip(false); $('clipbutton').focus(); };
    clipForm.addEventListener('keydown', (e) => {
      if (e.code === 'Escape') { showClip(false); $('clipbutton').focus(); e.stopPropagation(); }
    });
    clipForm.onsubmit = (e) => {
      e.preventDefault();
      const from = Number($('clipfrom').value), to = Number($('clipto').value);
      if (!(to > from)) { $('cliperror').textContent = 'The end must come after the start.'; return; }
      if (from >= lastMoment()) { $('cliperror').textContent = 'The start is past the end of the ending.'; return; }
      showClip(false);
      veska.saveClip(from, to);
    };
    $('fullscreen').onclick = toggleFullscreen;
    $('helpbutton').onclick = toggleHelp;
    $('mute').onclick = () => veska.mute();
    $('speed').onclick = () => veska.fastForward();
    $('volume').addEventListener('input', () => veska.volume(Number($('volume').value)));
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
    if (params.has('t')) {
      const m = veska.moment(params.get('t'));
      showNotice(m.notice);
      veska.restart({ startAt: m.time });
    } else {
      veska.restart();
    }
  })();
  veska.ready.catch((e) => showMessage('The page could not start: ' + e));
})();
