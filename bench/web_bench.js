// Runs inside the served page (bench/web_bench.py injects it): the time to the first
// picture as a visitor sees it, then the emulation's speed in unpaced runs.
'use strict';
(async () => {
  const r = { runs: [] };
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  try {
    await veska.ready;
    while (veska.firstPictureMs === null) await sleep(5);
    r.loadedMs = veska.loadedMs;
    r.firstPictureMs = veska.firstPictureMs;
    veska.configure({ paced: false, captures: [], keepSamples: false });
    for (let i = 0; i < 3; i++) {
      const ended = new Promise((ok) => { veska.onended = ok; });
      const t0 = performance.now();
      veska.restart();
      const e = await ended;
      r.runs.push({ virtualS: e.time, wallS: (performance.now() - t0) / 1000 });
    }
  } catch (e) {
    r.error = String((e && e.stack) || e);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
