// Runs inside the served page (bench/web_bench.py injects it): the time to the first
// picture as a visitor sees it, where it went (the page's requests), and with
// { speed: true } the emulation's speed in unpaced runs.
'use strict';
(async () => {
  const r = { runs: [] };
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  try {
    const opts = await (await fetch('/expected.json')).json();
    await veska.ready;
    while (veska.firstPictureMs === null) await sleep(2);
    r.loadedMs = veska.loadedMs;
    r.firstPictureMs = veska.firstPictureMs;
    const nav = performance.getEntriesByType('navigation')[0];
    r.documentMs = nav.responseEnd;
    r.requests = performance.getEntriesByType('resource')
      .filter((e) => !/expected\.json|web_bench/.test(e.name))
      .map((e) => ({ name: e.name.replace(location.origin + '/', ''), start: e.startTime, end: e.responseEnd }));
    if (opts.speed) {
      veska.configure({ paced: false, captures: [], keepSamples: false });
      for (let i = 0; i < 3; i++) {
        const ended = new Promise((ok) => { veska.onended = ok; });
        const t0 = performance.now();
        veska.restart();
        const e = await ended;
        r.runs.push({ virtualS: e.time, wallS: (performance.now() - t0) / 1000 });
      }
    }
  } catch (e) {
    r.error = String((e && e.stack) || e);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
