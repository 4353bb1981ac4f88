// The shell's bridge, put into every page before the page's own scripts:
// `window.__SHELL__.invoke(name, args)` calls a command and gives a Promise of
// its reply, `new __SHELL__.Channel()` receives a command's messages in order,
// and a press of the primary button on an element that carries
// `data-shell-drag-region` drags the window.
(() => {
  'use strict';
  if (window.__SHELL__) return;

  const IPC = 'ipc://localhost/';
  const pending = new Map();
  const channels = new Map();
  let lastCall = 0;
  let lastChannel = 0;

  function invoke(name, args = {}) {
    return new Promise((resolve, reject) => {
      const id = ++lastCall;
      pending.set(id, { resolve, reject });
      let body;
      try {
        body = JSON.stringify({ id, name: String(name), args });
      } catch (error) {
        pending.delete(id);
        reject(String(error));
        return;
      }
      fetch(IPC, { method: 'POST', body }).then(
        (response) => {
          if (response.ok) return;
          pending.delete(id);
          reject(`the shell refused the call (${response.status})`);
        },
        (error) => {
          pending.delete(id);
          reject(String(error));
        },
      );
    });
  }

  class Channel {
    constructor() {
      this.id = ++lastChannel;
      this.onmessage = () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __shellChannel: this.id };
    }
  }

  // Called by the shell with each reply and each channel message.
  const deliver = Object.freeze({
    reply(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      (ok ? call.resolve : call.reject)(value);
    },
    message(id, value) {
      const channel = channels.get(id);
      if (channel) channel.onmessage(value);
    },
  });

  const command = (name) => (args) => invoke(name, args);
  const shell = {
    invoke,
    Channel,
    app: {
      name: command('app.name'),
      version: command('app.version'),
      identifier: command('app.identifier'),
      shellVersion: command('app.shell_version'),
      package: command('app.package'),
    },
    window: {
      isVisible: command('window.is_visible'),
      isFocused: command('window.is_focused'),
      isDecorated: command('window.is_decorated'),
      isResizable: command('window.is_resizable'),
      title: command('window.title'),
      innerSize: command('window.inner_size'),
      outerPosition: command('window.outer_position'),
      scaleFactor: command('window.scale_factor'),
      startDragging: command('window.start_dragging'),
      show: command('window.show'),
      hide: command('window.hide'),
      close: command('window.close'),
    },
  };
  Object.defineProperty(shell, '__deliver', { value: deliver });
  Object.defineProperty(window, '__SHELL__', { value: shell });

  document.addEventListener('mousedown', (event) => {
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element)) return;
    if (!target.hasAttribute('data-shell-drag-region')) return;
    event.preventDefault();
    shell.window.startDragging().catch(() => {});
  });
})();
