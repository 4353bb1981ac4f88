// The setup page's behaviour. It talks to the core only through `api` and keeps its visible state
// on the root element, from which the style sheet renders everything.
(() => {
  'use strict';

  const $ = (selector) => document.querySelector(selector);

  // The six core commands over the shell's bridge.
  function shellApi(shell) {
    const call = (name, args = {}) => shell.invoke(name, args);
    const quiet = (name) => call(name).catch(() => {});
    return {
      state: () => call('setup_state'),
      chooseDir: () => call('choose_dir'),
      install({ dir, desktop }, onProgress) {
        const progress = new shell.Channel();
        progress.onmessage = onProgress;
        // A rejection can only come from the bridge itself; treat it like any failed install.
        return call('install', { dir, desktop, progress }).catch((error) => ({
          ok: false,
          reason: String(error),
        }));
      },
      open: () => quiet('open_launcher'),
      exit: () => call('exit_setup'),
      close: () => call('exit_setup'),
      ready: () => quiet('page_ready'),
    };
  }

  const root = $('.setup');
  const closeButton = $('.close');
  const line = $('.line');
  const installButton = $('.install');
  const bar = $('.bar');
  const barFill = $('.bar-fill');
  const path = $('.path');
  const desktop = $('.desktop');
  const rowError = $('.row-error');
  const home = $('.home');
  const options = $('.options');
  const more = $('.more');

  const api = window.__SHELL__ ? shellApi(window.__SHELL__) : window.__setupPreview;
  const TAGLINE = 'Minecraft, in bloom.';
  // The phases that hide the Close button, the Options link and the Install button.
  const BUSY_PHASES = ['installing', 'done', 'leaving'];

  let state = null;
  let dir = '';

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

  // The controls that Tab and the keys can reach: not inert and laid out.
  function reachableControls(within = root) {
    return [...within.querySelectorAll('button, input')].filter(
      (control) => !control.closest('[inert]') && control.getClientRects().length > 0,
    );
  }

  // The style sheet fades out what the phase or the view hides; from the start of that fade it
  // takes neither focus nor keys.
  function updateReach() {
    const busy = BUSY_PHASES.includes(root.dataset.phase);
    closeButton.inert = busy;
    installButton.inert = busy;
    more.inert = busy || root.dataset.view !== 'home';
  }

  function setPhase(phase) {
    root.dataset.phase = phase;
    updateReach();
  }

  function setView(view) {
    const focused = document.activeElement;
    root.dataset.view = view;
    options.inert = view !== 'options';
    home.inert = view !== 'home';
    updateReach();
    // A control that the change hid hands its focus to the first control of the view shown.
    if (focused && focused !== document.body && !reachableControls().includes(focused)) {
      const [first] = reachableControls(view === 'options' ? options : home);
      if (first) first.focus();
    }
  }

  // Tab and Shift+Tab go round the controls shown; the focus never stops on nothing.
  function cycleFocus(event) {
    event.preventDefault();
    const controls = reachableControls();
    if (controls.length === 0) return;
    const at = controls.indexOf(document.activeElement);
    const step = event.shiftKey ? -1 : 1;
    const next = at < 0 ? (event.shiftKey ? controls.length - 1 : 0) : at + step;
    controls[(next + controls.length) % controls.length].focus();
  }

  function setProgress(p) {
    const v = Math.min(1, Math.max(0, p));
    barFill.style.transform = `scaleX(${v})`;
    bar.setAttribute('aria-valuenow', String(Math.round(v * 100)));
  }

  function showDir(d) {
    dir = d;
    // The value box runs right to left so a long path keeps its end in view; the marks keep the
    // path itself in left-to-right order.
    path.textContent = `\u200e${d}\u200e`;
    path.title = d;
  }

  function restLine() {
    return state && state.running ? 'Orvanta Client will close.' : TAGLINE;
  }

  function actionLabel() {
    if (!state || !state.installed) return 'Install';
    return newer(state.version, state.installed.version) ? 'Update' : 'Reinstall';
  }

  function failureLine(reason) {
    if (reason === 'running') return 'Close Orvanta Client and try again.';
    if (reason.startsWith('download:')) return 'Couldn’t download.';
    return 'Couldn’t install.';
  }

  function render() {
    root.classList.toggle('is-installed', Boolean(state && state.installed));
    line.textContent = restLine();
    installButton.textContent = actionLabel();
  }

  // Dotted versions compared piece by piece; "-" and "+" parts count as further numbers.
  function newer(a, b) {
    const pieces = (v) => String(v).split(/[.+-]/).map((piece) => parseInt(piece, 10) || 0);
    const x = pieces(a);
    const y = pieces(b);
    for (let i = 0; i < Math.max(x.length, y.length); i++) {
      const difference = (x[i] || 0) - (y[i] || 0);
      if (difference !== 0) return difference > 0;
    }
    return false;
  }

  async function start() {
    if (BUSY_PHASES.includes(root.dataset.phase)) return;
    setView('home');
    setProgress(0);
    line.textContent = restLine();
    setPhase('installing');

    const outcome = await api.install({ dir, desktop: desktop.checked }, setProgress);
    if (!outcome || outcome.ok !== true) {
      setPhase('failed');
      line.textContent = failureLine(outcome && outcome.reason != null ? String(outcome.reason) : '');
      installButton.textContent = 'Try again';
      return;
    }

    setProgress(1);
    setPhase('done');
    await sleep(320); // let the full bar be seen
    api.open();
    setPhase('leaving');
    // Outlast the leaving animation before the program ends.
    await sleep(reducedMotion() ? 220 : 600);
    api.exit();
  }

  async function changeDir() {
    let reply;
    try {
      reply = await api.chooseDir();
    } catch {
      return;
    }
    if (!reply) return; // the picker was cancelled
    if (reply.error !== undefined) {
      rowError.textContent = 'Orvanta Client can’t be installed here.';
      return;
    }
    rowError.textContent = '';
    showDir(reply.dir);
  }

  installButton.addEventListener('click', start);
  more.addEventListener('click', () => setView('options'));
  $('.done').addEventListener('click', () => setView('home'));
  $('.change').addEventListener('click', changeDir);
  closeButton.addEventListener('click', () => api.close());
  document.addEventListener('keydown', (event) => {
    const view = root.dataset.view;
    // WebKitGTK names Shift+Tab's key "Unidentified"; its code is still "Tab".
    const tab = event.key === 'Tab' || event.code === 'Tab';
    if (tab && !event.altKey && !event.ctrlKey && !event.metaKey) cycleFocus(event);
    if (event.key === 'Escape' && view === 'options') setView('home');
    if (event.key === 'Enter' && view === 'home' && document.activeElement === document.body) start();
  });
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  (async () => {
    state = await api.state();
    showDir(state.installed ? state.installed.dir : state.dir);
    desktop.checked = state.desktop !== false;
    render();
    setView('home');
    // Ask for every declared face: fonts.ready alone may settle before layout has requested them.
    await Promise.all([...document.fonts].map((face) => face.load().catch(() => {})));
    await document.fonts.ready;
    await nextFrame();
    await nextFrame();
    root.classList.add('is-in');
    if (api.ready) api.ready();
  })();
})();
