// A stand-in for the setup page that drives the core's commands the way the
// test asks through the manifest's version ("mode" or "mode:argument"), or
// through the probe's PROBE_MODE (the reply to the first report), and
// reports what it saw with the test's "report" command.
(async () => {
  const shell = window.__SHELL__;
  const report = (what) => shell.invoke('report', what);
  const settle = (promise) => promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }));

  // One install with its own channel: every progress value and the reply.
  // `onValue` sees each value as it comes. A round trip through the core
  // after the reply lets any later value arrive before `afterReply` counts.
  async function install(args, onValue = () => {}) {
    const progress = new shell.Channel();
    const values = [];
    progress.onmessage = (value) => {
      values.push(value);
      onValue(value);
    };
    const reply = await settle(shell.invoke('install', { progress, ...args }));
    const atReply = values.length;
    await shell.invoke('page_ready');
    return { reply, values, afterReply: values.length - atReply };
  }

  // Tells the test once the setup's share of the bar is full, so that it can
  // let a held setup end.
  const reportTop = () => {
    let told = false;
    return (value) => {
      if (told || value < 0.94) return;
      told = true;
      report({ top: value });
    };
  };

  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const paint = (colour) => { document.documentElement.style.background = colour; };

  async function stateUntil(version) {
    for (;;) {
      const state = await shell.invoke('setup_state');
      if (state.version === version) return state;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // Ask a little after the start, and say when, so that a request started by
  // the setup hook has visibly had a head start over one that waits for the page.
  await new Promise((resolve) => setTimeout(resolve, 500));
  await report({ asking: 'setup_state' });
  const state = await shell.invoke('setup_state');
  const steered = await report({ state });
  const [mode, argument] = (steered ?? state.version).split(/:(.*)/s);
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
    // "exit:VERSION" waits until the server's version is VERSION.
    if (argument) await stateUntil(argument);
    await report({ exit: 'asked' });
    shell.invoke('exit_setup');
  } else if (mode === 'install') {
    await report({ install: await install(defaults, reportTop()) });
  } else if (mode === 'concurrent') {
    // The second call starts once the first has shown that it runs.
    let running;
    const started = new Promise((resolve) => { running = resolve; });
    const first = install(defaults, () => running());
    await started;
    await report({ second: (await install(defaults)).reply });
    await report({ first: await first });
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
  } else if (mode === 'paint') {
    // Red while it waits to be shown, green from two frames before it asks,
    // as the setup page asks once its first view is drawn: what the screen
    // shows tells which.
    paint('#ff0000');
    await nextFrame();
    await nextFrame();
    paint('#00ff00');
    await nextFrame();
    await nextFrame();
    await report({ painted: await settle(shell.invoke('page_ready')) });
  } else if (mode === 'deep') {
    // A call 100,000 levels deep, posted as the bridge posts every call;
    // then an ordinary one.
    const levels = 100_000;
    const body = `{"id":1,"name":"setup_state","args":{"a":${'['.repeat(levels)}${']'.repeat(levels)}}}`;
    const posted = await fetch('ipc://localhost/', { method: 'POST', body }).then(
      (response) => response.status,
      (error) => String(error),
    );
    await report({ deep: posted, after: await settle(shell.invoke('setup_state')) });
  } else if (mode === 'keys') {
    // Each key that reaches the page opens the folder picker, so a key that
    // an open picker holds back never shows here.
    document.addEventListener('keydown', async (event) => {
      await report({ key: event.key });
      await report({ chosen: await settle(shell.invoke('choose_dir')) });
    });
    await nextFrame();
    await nextFrame();
    await report({ painted: await settle(shell.invoke('page_ready')) });
  } else if (mode === 'choose') {
    // "choose:N" asks N times, one after the other: chosen1, chosen2, ...
    for (let round = 1; round <= Number(argument || 1); round++) {
      await report({ [`chosen${round}`]: await settle(shell.invoke('choose_dir')) });
    }
  }
})();
