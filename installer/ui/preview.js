// Plays the core's part when the page is opened in a plain browser, so that every state of the page
// can be seen without the program. The query string picks the scenario:
//   running=1          the product is running
//   installed=same     installed at the server's version; any other value: an older version
//   fail=download|1|running|dir   how the install or the folder choice fails
//   hold=F             the install stops at fraction F and never finishes
//   ms=N               how long the install takes (default 1400)
(() => {
  'use strict';

  if (window.__SHELL__) return;

  const query = new URLSearchParams(location.search);
  const SERVER_VERSION = '2026.1004.14';
  const SAMPLE_DIR = 'C:\\Users\\Player\\AppData\\Local\\Orvanta Client';
  const PICKED_DIR = 'D:\\Games\\Minecraft\\Clients and launchers\\Orvanta Client';
  const TICK_MS = 60;

  function installed() {
    const value = query.get('installed');
    if (!value) return null;
    return { version: value === 'same' ? SERVER_VERSION : '2026.1001.9', dir: SAMPLE_DIR };
  }

  function outcome() {
    const fail = query.get('fail');
    if (fail === '1') return { ok: false, reason: 'exit 2' };
    if (fail === 'running') return { ok: false, reason: 'running' };
    return { ok: true };
  }

  function install(opts, onProgress) {
    const ms = Number(query.get('ms')) > 0 ? Number(query.get('ms')) : 1400;
    const hold = parseFloat(query.get('hold')); // NaN without the key: never holds
    const began = performance.now();
    return new Promise((resolve) => {
      const timer = setInterval(() => {
        const elapsed = Math.min(1, (performance.now() - began) / ms);
        if (elapsed >= hold) {
          clearInterval(timer);
          onProgress(hold);
        } else if (query.get('fail') === 'download' && elapsed >= 0.3) {
          clearInterval(timer);
          resolve({ ok: false, reason: 'download: error sending request' });
        } else {
          onProgress(0.96 * elapsed);
          if (elapsed >= 1) {
            clearInterval(timer);
            resolve(outcome());
          }
        }
      }, TICK_MS);
    });
  }

  window.__setupPreview = {
    state: async () => ({
      version: SERVER_VERSION,
      dir: SAMPLE_DIR,
      desktop: true,
      running: query.get('running') === '1',
      installed: installed(),
    }),
    chooseDir: async () => (query.get('fail') === 'dir' ? { error: 'denied' } : { dir: PICKED_DIR }),
    install,
    open() {},
    exit() {},
    close() {},
  };
})();
