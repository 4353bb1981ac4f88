// The dialog facility's page side: `__SHELL__.dialog`, and `alert` and
// `confirm` carried out by the native dialogs. Only where the bridge exists.
(() => {
  'use strict';
  const shell = window.__SHELL__;
  if (!shell || shell.dialog) return;

  const dialog = Object.freeze({
    open: (options = {}) => shell.invoke('dialog.open', options),
    message: (message) => shell.invoke('dialog.message', { message: String(message) }),
    ask: (message) => shell.invoke('dialog.ask', { message: String(message) }),
    confirm: (message) => shell.invoke('dialog.confirm', { message: String(message) }),
  });
  Object.defineProperty(shell, 'dialog', { value: dialog, enumerable: true });
  window.alert = (message) => dialog.message(message);
  window.confirm = (message) => dialog.confirm(message);
})();
