// Tries to reach the local IPC host's plain-HTTP address, which the web view
// resolves to the loopback, as a page script can: a GET and a POST fetch, and
// a beacon. Reports what each gave and the policy's violations.
(async () => {
  const target = 'http://ipc.localhost/';
  const settle = (promise) =>
    promise.then(
      async (response) => ({ ok: true, status: response.status, text: await response.text() }),
      (error) => ({ ok: false, error: String(error) }),
    );
  const results = {};
  results.get = await settle(fetch(`${target}get`));
  results.post = await settle(fetch(`${target}post`, { method: 'POST', body: 'posted' }));
  try {
    results.beacon = navigator.sendBeacon(`${target}beacon`, 'beaconed');
  } catch (error) {
    results.beacon = String(error);
  }
  // A refused request is reported as a violation, the beacon's a little later.
  const refused = () => window.violations.filter((v) => v.blocked.startsWith(target.slice(0, -1)));
  const deadline = performance.now() + 5000;
  while (refused().length < 3 && performance.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  results.refused = refused().map((v) => v.directive);
  await window.__SHELL__.invoke('report', results);
})();
