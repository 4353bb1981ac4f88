// A stand-in for the setup page that drives the core's commands the way the
// test asks through the manifest's version ("mode" or "mode:argument"), and
// reports what it saw with the test's "report" command.
(async () => {
  const shell = window.__SHELL__;
  const report = (what) => shell.invoke('report', what);
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));

  // One install with its own channel: every progress value and the reply.
  async function install(args) {
    const progress = new shell.Channel();
    const values = [];
    progress.onmessage = (value) => values.push(value);
    const reply = await settle(shell.invoke('install', { progress, ...args }));
    return { reply, values, afterReply: values.length };
  }

  async function stateUntil(version) {
    for (;;) {
      const state = await shell.invoke('setup_state');
      if (state.version === version) return state;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // Ask a little after the start, so that a request started by the setup hook
  // has visibly had a head start over one that waits for the page.
  await new Promise((resolve) => setTimeout(resolve, 500));
  const began = performance.now();
  const state = await shell.invoke('setup_state');
  await report({ state, stateAfter: performance.now() - began });
  const [mode, argument] = state.version.split(/:(.*)/s);
  const defaults = { dir: state.dir, desktop: true };

  if (mode === 'ready') {
    setTimeout(async () => report({ ready: await settle(shell.invoke('page_ready')) }), Number(argument));
  } else if (mode === 'twice') {
    await report({ second: await shell.invoke('setup_state') });
  } else if (mode === 'names') {
    await report({
      names: [await settle(shell.invoke('Install')), await settle(shell.invoke('install '))],
    });
  } else if (mode === 'launcher') {
    await report({ launcher: await settle(shell.invoke('open_launcher')) });
  } else if (mode === 'exit') {
    await report({ exit: 'asked' });
    shell.invoke('exit_setup');
  } else if (mode === 'install') {
    const one = await install(defaults);
    one.afterReply = one.values.length - one.afterReply;
    await report({ install: one });
  } else if (mode === 'concurrent') {
    const [first, second] = await Promise.all([install(defaults), install(defaults)]);
    await report({ concurrent: [first.reply, second.reply] });
  } else if (mode === 'arguments') {
    await report({
      arguments: [
        await settle(shell.invoke('install', { dir: state.dir, desktop: true })),
        await settle(shell.invoke('install', { dir: state.dir, desktop: 'yes', progress: new shell.Channel() })),
        (await install(defaults)).reply,
      ],
    });
  } else if (mode === 'retry') {
    const first = (await install(defaults)).reply;
    await report({ first });
    await stateUntil(argument);
    await report({ retried: (await install(defaults)).reply });
  } else if (mode === 'choose') {
    await report({ chosen: await settle(shell.invoke('choose_dir')) });
  }
})();
