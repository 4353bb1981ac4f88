// Tries to leave for the address in "?to=", in the window and in a new one;
// the shell keeps its own page, which reports after a while that it stayed.
(() => {
  const to = new URLSearchParams(location.search).get('to');
  window.open(to, '_blank');
  location.href = to;
  setTimeout(() => window.__SHELL__.invoke('report', { stayed: location.href }), 1000);
})();
