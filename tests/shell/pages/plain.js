// A page with nothing of its own to paint, whose top strip drags the window.
// It reports once loaded; "?exit=N" then asks for an exit with code N.
(() => {
  const query = new URLSearchParams(location.search);
  window.__SHELL__.invoke('report', { ready: true }).then(() => {
    if (query.has('exit')) window.__SHELL__.invoke('exit', { code: Number(query.get('exit')) });
  });
})();
