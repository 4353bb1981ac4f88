// Running an install: phases, the progress bar, failure lines and the closing sequence.
'use strict';

const assert = require('node:assert/strict');
const { useSetupPage } = require('./lib/setup-page');

const { pageTest } = useSetupPage();

const SAMPLE_DIR = 'C:\\Users\\Player\\AppData\\Local\\Orvanta Client';
// Timers may fire a hair before the moment an observer notes the phase change.
const SLACK_MS = 5;

const phase = (setup) => setup.attribute('.setup', 'data-phase');

pageTest('a preview install runs to its end, then starts the launcher and ends the program', {
  query: 'ms=600',
}, async (setup) => {
  await setup.settle();
  assert.equal(await phase(setup), 'ready');
  await setup.$('.install').click();
  await setup.waitForCall('exit');

  const { phases, values, calls } = await setup.record();
  assert.deepEqual(phases.map((p) => p.phase), ['installing', 'done', 'leaving']);

  const shown = values.map(Number);
  assert.equal(shown[0], 0);
  assert.equal(shown.at(-1), 100);
  assert.ok(shown.some((v) => v > 0 && v < 100), `values in between: ${shown}`);
  assert.ok(shown.every((v, i) => i === 0 || v >= shown[i - 1]), `never falling: ${shown}`);

  assert.deepEqual(calls.map((call) => call.name), ['state', 'install', 'open', 'exit']);
  const [, install, launch, exit] = calls;
  assert.deepEqual(install.args, { dir: SAMPLE_DIR, desktop: true });
  const began = Object.fromEntries(phases.map((p) => [p.phase, p.at]));
  // The full bar stays in view for 320 ms; the launcher starts just before the leaving phase,
  // which plays for 600 ms before the program ends.
  assert.equal(launch.phase, 'done');
  assert.ok(launch.at - began.done >= 320 - SLACK_MS, `launcher after ${launch.at - began.done} ms`);
  assert.equal(exit.phase, 'leaving');
  assert.ok(exit.at - began.leaving >= 600 - SLACK_MS, `exit after ${exit.at - began.leaving} ms`);
});

const FAILURES = [
  ['download', 'Couldn’t download.'],
  ['1', 'Couldn’t install.'],
  ['running', 'Close Orvanta Client and try again.'],
];

for (const [fail, text] of FAILURES) {
  pageTest(`fail=${fail} shows "${text}" and offers to try again`, {
    query: `fail=${fail}&ms=300`,
  }, async (setup) => {
    await setup.settle();
    await setup.$('.install').click();
    await setup.waitForPhase('failed');
    assert.equal(await setup.text('.line'), text);
    assert.equal(await setup.text('.install'), 'Try again');
    assert.deepEqual(await setup.callNames(), ['state', 'install']);

    // Trying again clears the failure at once; the label stays. The short install may fail again
    // before a look at the page, so each phase is taken as it begins.
    await setup.$('.install').click();
    await setup.waitForPhaseCount('failed', 2);
    const { phases } = await setup.record();
    assert.deepEqual(phases.map(({ phase, line, label }) => [phase, line, label]), [
      ['installing', 'Minecraft, in bloom.', 'Install'],
      ['failed', text, 'Try again'],
      ['installing', 'Minecraft, in bloom.', 'Try again'],
      ['failed', text, 'Try again'],
    ]);
    assert.equal(await setup.text('.install'), 'Try again');
    assert.equal(await setup.text('.line'), text);
  });
}

pageTest('after a failure the button, the Close button and the Options link come back', {
  query: 'fail=1&ms=200',
}, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  await setup.waitForPhase('failed');
  await setup.settle();
  const looks = await setup.page.evaluate(() =>
    Object.fromEntries(
      ['.install', '.close', '.more', '.bar', '.line'].map((selector) => {
        const style = getComputedStyle(document.querySelector(selector));
        return [selector, `${style.opacity} ${selector === '.line' ? style.color : ''}`.trim()];
      }),
    ),
  );
  assert.deepEqual(looks, {
    '.install': '1',
    '.close': '1',
    '.more': '1',
    '.bar': '0',
    '.line': '1 rgb(255, 143, 152)',
  });
});

pageTest('hold=0.5 stops the bar at 50 and never finishes', { query: 'hold=0.5&ms=400' }, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  // With the bar at 50 and no timer of the page left to run, nothing can move the install on.
  await setup.waitFor(
    () => document.querySelector('.bar').getAttribute('aria-valuenow') === '50' && window.__test.timers.size === 0,
  );
  const { phases, values } = await setup.record();
  assert.deepEqual(phases.map((p) => p.phase), ['installing']);
  assert.equal(values.at(-1), '50');
  assert.ok(values.every((value) => Number(value) <= 50), `values: ${values}`);
  assert.equal(await setup.attribute('.bar', 'aria-valuenow'), '50');
  assert.equal(await setup.attribute('.bar-fill', 'style'), 'transform: scaleX(0.5);');
  assert.equal(await phase(setup), 'installing');
});

pageTest('a second start while installing is ignored', { query: 'hold=0.5' }, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  await setup.page.evaluate(() => document.activeElement.blur());
  await setup.page.keyboard.press('Enter');
  await setup.$('.install').dispatchEvent('click');
  assert.deepEqual(await setup.callNames(), ['state', 'install']);
});

pageTest('progress beyond either end is held to the bar', { shell: {} }, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  await setup.waitForCall('install');
  const [install] = (await setup.calls()).filter((call) => call.name === 'install');
  assert.deepEqual(install.args, { dir: SAMPLE_DIR, desktop: true, progress: true });

  for (const [value, now, scale] of [
    [1.3, '100', 'scaleX(1)'],
    [-0.2, '0', 'scaleX(0)'],
    [0.5, '50', 'scaleX(0.5)'],
    [0.124, '12', 'scaleX(0.124)'],
    [0.125, '13', 'scaleX(0.125)'],
  ]) {
    await setup.sendProgress(value);
    assert.equal(await setup.attribute('.bar', 'aria-valuenow'), now, `progress ${value}`);
    assert.equal(await setup.$('.bar-fill').evaluate((fill) => fill.style.transform), scale);
  }
});

// Outcomes of the install command, including rejections of the call itself, each followed by
// "Try again".
const OUTCOMES = [
  [{ reject: 'download: error sending request' }, 'Couldn’t download.'],
  [{ reject: 'running' }, 'Close Orvanta Client and try again.'],
  [{ resolve: { ok: false, reason: 'verify: signature mismatch' } }, 'Couldn’t install.'],
  [{ resolve: { ok: false, reason: 'Download: wrong case' } }, 'Couldn’t install.'],
  [{ resolve: { ok: false, reason: 'running ' } }, 'Couldn’t install.'],
  [{ resolve: { ok: false } }, 'Couldn’t install.'],
  [{ resolve: { ok: 'true' } }, 'Couldn’t install.'],
  [{ resolve: null }, 'Couldn’t install.'],
];

pageTest('every failed or rejected install shows the line for its reason', { shell: {} }, async (setup) => {
  await setup.settle();
  for (const [outcome, text] of OUTCOMES) {
    await setup.$('.install').click();
    await setup.waitForCall('install');
    if ('reject' in outcome) await setup.answer('install', outcome.reject, { reject: true });
    else await setup.answer('install', outcome.resolve);
    await setup.waitForPhase('failed');
    assert.equal(await setup.text('.line'), text, JSON.stringify(outcome));
    await setup.page.evaluate(() => window.__test.calls.splice(0));
  }
  assert.equal(await setup.text('.install'), 'Try again');
});

pageTest('a launcher that fails to start does not stop the ending', {
  shell: { open_launcher: { reject: 'not installed' } },
}, async (setup) => {
  await setup.settle();
  await setup.$('.install').click();
  await setup.waitForCall('install');
  await setup.answer('install', { ok: true });
  await setup.waitForCall('exit_setup');
  const names = await setup.callNames();
  assert.deepEqual(names, ['setup_state', 'page_ready', 'install', 'open_launcher', 'exit_setup']);
});

pageTest('the Close button ends the program', { shell: { page_ready: { reject: 'no window' } } }, async (setup) => {
  await setup.settle();
  await setup.$('.close').click();
  assert.deepEqual(await setup.callNames(), ['setup_state', 'page_ready', 'exit_setup']);
});
