// What a phase or the view hides cannot be reached: Tab never focuses it, keys never press it, the
// arrival never shows it; and the focus goes round what is shown without stopping on nothing.
'use strict';

const assert = require('node:assert/strict');
const { useSetupPage } = require('./lib/setup-page');

const { pageTest } = useSetupPage();

const CONTROLS = ['close', 'install', 'change', 'desktop', 'done', 'more'];
const ARRIVAL_MS = 1340;

// The focused control by its last class, null when nothing is focused.
const focused = (setup) =>
  setup.page.evaluate(() =>
    document.activeElement === document.body ? null : [...document.activeElement.classList].at(-1),
  );

const focusVisible = (setup) => setup.page.evaluate(() => document.activeElement.matches(':focus-visible'));

// Where the focus lands on each of `presses` presses of the key.
async function stops(setup, key, presses) {
  const seen = [];
  for (let i = 0; i < presses; i++) {
    await setup.page.keyboard.press(key);
    seen.push(await focused(setup));
  }
  return seen;
}

// From nothing focused, twice round forwards and then twice round backwards: every stop is one
// of the controls shown, in their order.
async function expectCycle(setup, shown) {
  await setup.page.evaluate(() => document.activeElement.blur());
  const presses = 2 * Math.max(shown.length, 1);
  const at = (i) => (shown.length === 0 ? null : shown[(i + 2 * presses) % shown.length]);
  const forward = Array.from({ length: presses }, (_, i) => at(i));
  const backward = Array.from({ length: presses }, (_, i) => at(presses - 2 - i));
  assert.deepEqual(await stops(setup, 'Tab', presses), forward, 'Tab');
  assert.deepEqual(await stops(setup, 'Shift+Tab', presses), backward, 'Shift+Tab');
}

// Whether the control takes the focus when a script gives it.
const takesFocus = (setup, control) =>
  setup.page.evaluate((control) => {
    const element = document.querySelector(`.${control}`);
    element.focus();
    const took = document.activeElement === element;
    element.blur();
    return took;
  }, control);

async function openOptions(setup) {
  await setup.$('.more').click();
  await setup.settle();
}

async function startInstall(setup) {
  await setup.$('.install').click();
  await setup.waitForCall('install');
}

// An install that the stand-in shell has answered with success, its timeouts held so that the
// page stays in "done".
async function reachDone(setup) {
  await startInstall(setup);
  await setup.holdTimeouts();
  await setup.answer('install', { ok: true });
  await setup.waitForPhase('done');
}

const STATES = [
  { name: 'the home view', shown: ['close', 'install', 'more'] },
  { name: 'the home view of an installed product', query: 'installed=1', shown: ['close', 'install'] },
  { name: 'the options view', shown: ['close', 'change', 'desktop', 'done'], reach: openOptions },
  {
    name: 'a failed install',
    query: 'fail=1&ms=200',
    shown: ['close', 'install', 'more'],
    async reach(setup) {
      await setup.$('.install').click();
      await setup.waitForPhase('failed');
    },
  },
  { name: 'installing', query: 'hold=0.5', shown: [], reach: startInstall },
  { name: 'done', shell: {}, shown: [], reach: reachDone },
  {
    name: 'leaving',
    shell: {},
    shown: [],
    async reach(setup) {
      await reachDone(setup);
      await setup.releaseTimeouts();
      await setup.waitForPhase('leaving');
    },
  },
];

for (const { name, query = '', shell = null, shown, reach = async () => {} } of STATES) {
  pageTest(`${name}: Tab goes round ${shown.join(', ') || 'nothing'}`, { query, shell }, async (setup) => {
    await setup.settle();
    await reach(setup);
    await setup.settle();
    const before = await setup.record();
    for (const control of CONTROLS) {
      assert.equal(await takesFocus(setup, control), shown.includes(control), control);
    }
    await expectCycle(setup, shown);
    if (shown.length > 0) return;

    // Nothing is shown to press: keys change nothing, and the program is not ended.
    for (const key of ['Enter', ' ', 'Tab', 'Enter', 'Tab', ' ', 'Shift+Tab', 'Enter']) {
      await setup.page.keyboard.press(key);
    }
    const after = await setup.record();
    assert.deepEqual(after.calls, before.calls);
    assert.deepEqual(after.phases, before.phases);
    assert.equal(await setup.attribute('.setup', 'data-view'), 'home');
  });
}

// A view change that hides the focused control hands the focus to the first control of the view
// now shown; one that keeps it shown leaves the focus where it is.
const HANDOFFS = [
  { from: 'more', key: 'Enter', view: 'options', to: 'change' },
  { from: 'more', key: ' ', view: 'options', to: 'change' },
  { from: 'done', key: 'Enter', view: 'home', to: 'install' },
  { from: 'done', key: ' ', view: 'home', to: 'install' },
  { from: 'desktop', key: 'Escape', view: 'home', to: 'install' },
  { from: 'close', key: 'Escape', view: 'home', to: 'close' },
];

for (const { from, key, view, to } of HANDOFFS) {
  pageTest(`${JSON.stringify(key)} on ${from} shows the ${view} view with ${to} focused`, {}, async (setup) => {
    await setup.settle();
    if (view === 'home') await openOptions(setup);
    for (let i = 0; i < CONTROLS.length && (await focused(setup)) !== from; i++) {
      await setup.page.keyboard.press('Tab');
    }
    assert.equal(await focused(setup), from);
    await setup.page.keyboard.press(key);
    assert.equal(await setup.attribute('.setup', 'data-view'), view);
    assert.equal(await focused(setup), to);
    assert.equal(await focusVisible(setup), true, 'the ring shows where the focus went');
  });
}

pageTest('a click that changes the view moves the focus on without a ring', {}, async (setup) => {
  await setup.settle();
  await setup.$('.more').click();
  assert.deepEqual([await focused(setup), await focusVisible(setup)], ['change', false]);
  await setup.$('.done').click();
  assert.deepEqual([await focused(setup), await focusVisible(setup)], ['install', false]);
});

// The highest opacity, counting the elements around it, that each control shows from `delay` ms
// into the arrival, when `action` is clicked, until well after the arrival's end. The page's clock
// is the test's: the arrival is held from its start, the click comes at `delay`, and the arrival
// and what the click started are moved on together, a step at a time, so that how slowly the
// machine runs the page changes nothing.
function peaksAfter(setup, { delay, action, controls }) {
  return setup.page.evaluate(
    ({ delay, action, controls, until, step }) => {
      const arrival = window.__test.heldArrival;
      const at = (animations, time) => animations.forEach((animation) => (animation.currentTime = time));
      at(arrival, delay);
      const before = new Set(document.getAnimations()); // also brings the style up to the moment
      document.querySelector(action).click();
      const started = document.getAnimations().filter((animation) => !before.has(animation));
      started.forEach((animation) => animation.pause());
      const shown = (element) =>
        element ? Number(getComputedStyle(element).opacity) * shown(element.parentElement) : 1;
      const peaks = Object.fromEntries(controls.map((control) => [control, 0]));
      for (let time = delay; time <= until; time += step) {
        at(arrival, time);
        at(started, time - delay);
        for (const control of controls) {
          peaks[control] = Math.max(peaks[control], shown(document.querySelector(`.${control}`)));
        }
      }
      return peaks;
    },
    { delay, action, controls, until: ARRIVAL_MS + 300, step: 10 },
  );
}

// `shows`: a part that the arrival shows all the same, so that it is seen to have played to its end.
const DURING_ARRIVAL = [
  {
    what: 'an install started',
    delay: 300,
    action: '.install',
    controls: ['close', 'more', 'install'],
    shows: 'name',
  },
  { what: 'Options opened', delay: 200, action: '.more', controls: ['more'], shows: 'close' },
];

for (const { what, delay, action, controls, shows } of DURING_ARRIVAL) {
  pageTest(`${what} ${delay} ms into the arrival never shows ${controls.join(', ')}`, {
    query: 'hold=0.5',
    holdArrival: true,
  }, async (setup) => {
    await setup.waitFor(() => window.__test.heldArrival);
    const peaks = await peaksAfter(setup, { delay, action, controls: [...controls, shows] });
    for (const control of controls) assert.ok(peaks[control] <= 0.05, `${control}: ${peaks[control]}`);
    assert.ok(peaks[shows] >= 0.99, `${shows}: ${peaks[shows]}`);
  });
}

// The opacity transitions that begin with each phase, by the class of their element.
const fades = (entry) =>
  entry.animations
    .filter((animation) => animation.name === 'transition opacity')
    .map((animation) => animation.target.split(' ').at(-1))
    .sort();

pageTest('after the arrival the hidden controls still fade out and back in', { query: 'fail=1&ms=400' }, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  await setup.waitForPhase('failed');
  const [installing, failed] = (await setup.record()).phases;
  assert.deepEqual(fades(installing), ['bar', 'close', 'install', 'more']);
  assert.deepEqual(fades(failed), ['bar', 'close', 'install', 'more']);
});
