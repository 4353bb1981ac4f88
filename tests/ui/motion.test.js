// Motion with and without the reduced-motion preference, and screenshots of the main states.
'use strict';

const assert = require('node:assert/strict');
const { useSetupPage } = require('./lib/setup-page');

const { pageTest } = useSetupPage();

const SLACK_MS = 5;
const MOTIONS = [
  { reducedMotion: false, name: 'with motion' },
  { reducedMotion: true, name: 'with reduced motion' },
];

const transform = (setup, selector) =>
  setup.page.evaluate((selector) => getComputedStyle(document.querySelector(selector)).transform, selector);

for (const { reducedMotion, name } of MOTIONS) {
  pageTest(`${name}, the arrival ends after ${reducedMotion ? 200 : 1340} ms`, { reducedMotion }, async (setup) => {
    await setup.waitFor(() => window.__test.arrival);
    const { animations } = (await setup.record()).arrival;
    const end = Math.max(...animations.map((animation) => animation.endTime));
    assert.equal(Math.round(end), reducedMotion ? 200 : 1340);
    // Without motion the veins show whole at once.
    const front = animations.filter((animation) => animation.target === 'leaf-front');
    assert.equal(front.length, reducedMotion ? 0 : 1);
  });

  pageTest(`${name}, the views ${reducedMotion ? 'only fade' : 'slide as they fade'}`, { reducedMotion }, async (setup) => {
    await setup.settle();
    assert.equal(await transform(setup, '.options'), reducedMotion ? 'none' : 'matrix(1, 0, 0, 1, 0, 8)');
    await setup.$('.more').click();
    await setup.settle();
    assert.equal(await transform(setup, '.home'), reducedMotion ? 'none' : 'matrix(1, 0, 0, 1, 0, -8)');
    assert.equal(await transform(setup, '.options'), 'none');
  });

  const leavingMs = reducedMotion ? 220 : 600;
  pageTest(`${name}, the program ends ${leavingMs} ms into the leaving phase`, {
    query: 'ms=200',
    reducedMotion,
  }, async (setup) => {
    await setup.settle();
    await setup.$('.install').click();
    await setup.waitForCall('exit');
    const { phases, calls, timeouts } = await setup.record();
    const leaving = phases.find((p) => p.phase === 'leaving');

    // The mark rushes towards the viewer, or fades in place.
    const mark = leaving.animations
      .filter((animation) => animation.target === 'mark')
      .map(({ name, properties, endTime }) => ({ name, properties, endTime: Math.round(endTime) }));
    assert.deepEqual(mark, [
      reducedMotion
        ? { name: 'fade-out', properties: ['opacity'], endTime: 200 }
        : { name: 'leaf-out', properties: ['opacity', 'transform'], endTime: 560 },
    ]);

    // The page asks for exactly this wait, and the program does not end before it is over.
    const waits = timeouts.filter((timeout) => timeout.phase === 'leaving').map((timeout) => timeout.ms);
    assert.deepEqual(waits, [leavingMs]);
    const waited = calls.find((call) => call.name === 'exit').at - leaving.at;
    assert.ok(waited >= leavingMs - SLACK_MS, `waited ${waited} ms`);
  });
}

pageTest('with reduced motion the veins fade in with the leaf, never ahead of it', { reducedMotion: true }, async (setup) => {
  await setup.waitFor(() => window.__test.arrival);
  const { opacity, animations } = (await setup.record()).arrival;
  // The first frame of the arrival.
  assert.ok(opacity['leaf-vein'] <= opacity['leaf-body'], JSON.stringify(opacity));
  const fade = (part) =>
    animations
      .filter((animation) => animation.target === part)
      .map(({ name, properties, endTime }) => ({ name, properties, endTime: Math.round(endTime) }));
  assert.deepEqual(fade('leaf-vein'), [{ name: 'fade-in', properties: ['opacity'], endTime: 200 }]);
  assert.deepEqual(fade('leaf-vein'), fade('leaf-body'));
});

// Screenshots for a person to look at, under build/ui-screenshots.
const SCREENS = [
  ['home', '', async () => {}],
  ['home-installed', 'installed=1', async () => {}],
  ['installing-50', 'hold=0.5&ms=400', async (setup) => {
    await setup.$('.install').click();
    await setup.waitFor(() => document.querySelector('.bar').getAttribute('aria-valuenow') === '50');
  }],
  ['failure', 'fail=download&ms=300', async (setup) => {
    await setup.$('.install').click();
    await setup.waitForPhase('failed');
  }],
  ['options-error', 'fail=dir', async (setup) => {
    await setup.$('.more').click();
    await setup.$('.change').click();
    await setup.waitFor(() => document.querySelector('.row-error').textContent !== '');
  }],
];

for (const [name, query, reach] of SCREENS) {
  pageTest(`screenshot: ${name}`, { query }, async (setup) => {
    await setup.settle();
    await reach(setup);
    await setup.page.mouse.move(1, 399); // no hover look in the picture
    await setup.settle();
    const png = await setup.screenshot(name);
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [560, 400]);
  });
}
