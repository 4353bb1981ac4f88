// The page's first script: what the shell had put in place before it, and
// every policy violation from here on.
window.early = {
  shell: typeof window.__SHELL__,
  invoke: typeof (window.__SHELL__ && window.__SHELL__.invoke),
  channel: typeof (window.__SHELL__ && window.__SHELL__.Channel),
  dialog: typeof (window.__SHELL__ && window.__SHELL__.dialog),
};
window.violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.violations.push({
    directive: event.effectiveDirective,
    blocked: event.blockedURI,
    policy: event.originalPolicy,
  });
});
