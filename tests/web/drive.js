// Drives headless chromium through the page with puppeteer-core, as a person would:
// real key presses, real clicks and drags, a game folder put into the page's folder
// input, files saved through the browser's downloads. The steps that look from inside
// the page are in browser_test.js (window.T). Prints what it saw as JSON on standard
// output; tests/web/browser_test.py compares it with the native build.
//
// Usage: node drive.js '{"url": ..., "chromium": ..., "profile": ..., "downloads": ...,
//                        "changed": [paths of the changed folder's files]}'
'use strict';
const fs = require('fs');
const path = require('path');
const puppeteer = require('puppeteer-core');

const opts = JSON.parse(process.argv[2]);
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

// Waits until the browser has saved `name` into the downloads folder, whole.
async function downloaded(name, seconds = 60) {
  const file = path.join(opts.downloads, name);
  for (let i = 0; i < seconds * 10; i++) {
    if (fs.existsSync(file) && !fs.existsSync(file + '.crdownload')) return name;
    await sleep(100);
  }
  throw new Error(`${name}: not downloaded within ${seconds} s`);
}

async function main() {
  const browser = await puppeteer.launch({
    executablePath: opts.chromium,
    headless: true,
    userDataDir: opts.profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--disable-background-timer-throttling', '--disable-renderer-backgrounding',
      '--disable-backgrounding-occluded-windows'],
  });
  const report = {};
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1024, height: 768 });
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: opts.downloads });
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(opts.url);
    const T = (step, ...args) => page.evaluate((s, a) => window.T[s](...a), step, args);
    const exp = await T('init');

    report.demo = await T('demo');
    report.fetched = report.demo.fetched;

    // A real key press starts the sound (browsers allow it only after a gesture).
    await page.keyboard.press('ShiftLeft');
    report.sound = await T('sound');

    // A folder of one's own, through the folder input that "Open game folder…" opens
    // where the browser has no directory picker.
    await T('beforeFolder');
    const input = await page.$('#folder');
    await input.uploadFile(opts.changed);
    report.changed = await T('afterFolder');
    report.damaged = await T('damaged');
    report.links = await T('links');

    // The address follows a seek and a pause (clicked), Copy link (clicked) copies it.
    const afterSeek = await T('demoAt', 20);
    await page.click('#pause');
    const paused = await T('address');
    await page.click('#copylink');
    await sleep(50);
    const copied = await T('address');
    await page.click('#pause');
    report.address = { afterSeek, afterPause: paused.t, pausedAt: paused.now, copied: copied.copied,
      historyGrew: copied.historyGrew, notice: copied.notice };

    // The window's keys, pressed with the focus on the page (not on a control).
    await page.click('#screen');
    const key = async (k) => { await page.keyboard.press(k); await sleep(30); return T('state'); };
    const k = {};
    k.helpShown = (await key('F1')).help;
    k.helpHidden = !(await key('Escape')).help;
    k.paused = (await key('Space')).paused;
    k.goesOn = !(await key('Space')).paused;
    k.muted = (await key('m')).muted;
    k.unmuted = !(await key('m')).muted;
    k.home = (await key('Home')).startAt;
    await T('arrived');
    let s = await T('state');
    while (s.now < 0.5) { await sleep(50); s = await T('state'); }
    let after = await key('ArrowRight');
    k.right = after.startAt - s.now;
    await T('arrived');
    s = await T('state');
    after = await key('ArrowLeft');
    k.left = s.now - after.startAt;
    const scenes = s.scenes;
    await T('seek', scenes[6] + 2);
    k.pageUp = (await key('PageUp')).startAt - scenes[6];
    await T('arrived');
    k.pageDown = (await key('PageDown')).startAt - scenes[7];
    await T('arrived');
    // A seek while paused shows its moment at once and holds it; a period steps.
    await key('Space');
    await T('seek', exp.pausedSeek);
    const shown = await T('shown');
    await sleep(300);
    k.pausedSeek = { shownAtOnce: (await T('state')).arrived, time: shown.time, digest: shown.digest,
      heldBy: (await T('state')).now - shown.time };
    await key('Period');
    await sleep(200);
    k.step = (await T('state')).now - shown.time;
    await key('Space');
    // The timeline: scene marks, and dragging it with the pointer seeks while dragged
    // (at moments away from the marks, which the browser's slider snaps to).
    k.marks = await T('marks');
    const from = await T('timelineAt', exp.drag[0]), to = await T('timelineAt', exp.drag[1]);
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await sleep(50);
    await page.mouse.move(from.x + 1, from.y);
    // (read at once: the next move's seek may follow at any moment)
    const scrub = await page.evaluate((t) => T.settle(() => Math.abs(veska.startAt - t) < 1 &&
      veska.arrived()).then(() => T.state()), exp.drag[0]);
    k.scrubbed = { startAt: scrub.startAt, now: scrub.now, arrived: scrub.arrived };
    await page.mouse.move(to.x, to.y, { steps: 5 });
    await page.mouse.up();
    await T('arrived');
    k.released = (await T('state')).startAt;
    report.keys = k;

    // F: 2x, 4x, 8x, back to 1x (a paced run passing a captured moment while fast); the
    // help lists it and the volume keys.
    await page.click('#screen');
    await T('fastStart');
    const ff = [await T('rate')];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('f');
      ff.push(await T('rate'));
    }
    report.fast = { steps: ff, capture: await T('fastCapture') };
    await page.keyboard.press('F1');
    report.help = await T('help');
    await page.keyboard.press('Escape');
    // - and =: in tenths between 1 and 10; either turns a muted sound on again.
    const vol = {};
    for (const [name, presses] of [['down3', ['Minus', 'Minus', 'Minus']], ['up', ['Equal']],
      ['pastTop', Array(5).fill('Equal')], ['pastBottom', Array(12).fill('Minus')],
      ['mutedUp', ['m', 'Equal']]]) {
      for (const p of presses) await page.keyboard.press(p);
      vol[name] = await T('volume');
    }
    report.volume = vol;
    await page.evaluate(() => veska.volume(10));

    // Save picture (clicked while paused at a moment), through the browser's downloads.
    await T('seek', exp.picture);
    await page.click('#pause');
    await sleep(100);
    const pictureAt = (await T('state')).now;
    await page.click('#picture');
    const pictureName = await page.evaluate(() => T.settle(() => veska.saved).then(() => veska.saved.name));
    report.picture = { name: await downloaded(pictureName), time: pictureAt };
    await page.click('#pause');

    // Save clip: the form offers the scene shown; a span typed in, Record clicked.
    await page.click('#clipbutton');
    report.clipForm = await T('clipForm');
    report.clipForm.span = await page.evaluate(() => veska.clipSpan());
    await page.click('#clipfrom', { clickCount: 3 });
    await page.keyboard.type(String(exp.clip[0]));
    await page.click('#clipto', { clickCount: 3 });
    await page.keyboard.type(String(exp.clip[1]));
    await page.evaluate(() => { veska.saved = null; });
    await page.click('#cliprecord');
    // F while the clip records: ignored (the clip is recorded in real time).
    await sleep(300);
    await page.keyboard.press('f');
    const speedWhileClip = await page.evaluate(() => veska.speed());
    const clipName = await page.evaluate(() => T.settle(() => veska.saved, 60000).then(() => veska.saved && veska.saved.name));
    report.clip = { name: await downloaded(clipName), speedWhileClip,
      recording: await page.evaluate(() => veska.lastClip || null) };
    if (errors.length) report.pageErrors = errors;
  } catch (e) {
    report.error = String((e && e.stack) || e);
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(report));
}

main();
