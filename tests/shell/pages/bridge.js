// Exercises the bridge, the channels, the grant check and the policy, and
// reports everything to the test in one message.
(async () => {
  const shell = window.__SHELL__;
  const settle = (promise) =>
    Promise.resolve(promise).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value: String(value) === value ? value : value }));
  const query = new URLSearchParams(location.search);
  const results = { early: window.early, inlineRan: window.inlineRan === true };

  results.echo = await settle(shell.invoke('echo', { value: { a: [1, 'x', true], b: null, c: 'ü\u2028' } }));
  results.fail = await settle(shell.invoke('fail', { value: { code: 7, text: 'no' } }));
  results.failText = await settle(shell.invoke('fail', { value: 'plain text' }));
  results.missing = await settle(shell.invoke('nosuch'));
  results.missingCase = await settle(shell.invoke('Echo'));

  const channel = new shell.Channel();
  const received = [];
  channel.onmessage = (value) => received.push(value);
  results.stream = await settle(shell.invoke('stream', { channel, count: 1000 }));
  results.streamed = { count: received.length, inOrder: received.every((value, i) => value === i) };

  const builtins = {
    close: () => shell.window.close(),
    hide: () => shell.window.hide(),
    dialogOpen: () => shell.dialog.open({ directory: true }),
    dialogMessage: () => shell.dialog.message('x'),
    dialogAsk: () => shell.dialog.ask('x'),
    dialogConfirm: () => shell.dialog.confirm('x'),
    alert: () => window.alert('x'),
    confirm: () => window.confirm('x'),
    isVisible: () => shell.window.isVisible(),
    title: () => shell.window.title(),
    appName: () => shell.app.name(),
    appVersion: () => shell.app.version(),
  };
  for (const [key, call] of Object.entries(builtins)) results[key] = await settle(call());
  results.visibleAfter = await settle(shell.window.isVisible());

  // Nothing but the bridge may be fetched, not even the download server.
  if (query.has('server')) results.fetch = await settle(fetch(query.get('server')).then((r) => r.status));

  // The page origin is never shown inside a frame.
  const frame = document.createElement('iframe');
  frame.src = 'framed.html';
  const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
  document.body.append(frame);
  await Promise.race([loaded, new Promise((resolve) => setTimeout(resolve, 3000))]);
  let frameText = null;
  try {
    frameText = frame.contentDocument ? frame.contentDocument.body.textContent : 'inaccessible';
  } catch (error) {
    frameText = 'inaccessible';
  }
  results.frameText = frameText;
  results.violations = window.violations;
  await shell.invoke('report', results);
})();
