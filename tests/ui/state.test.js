// What the first state reply puts on the page: the button's label, the Options link, the resting
// line, the folder and the shortcut switch.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { FRESH_STATE, useSetupPage } = require('./lib/setup-page');

const { open, pageTest } = useSetupPage();

// Each row: the server's version, the installed one, and whether the first counts as newer, which
// the page shows as "Update" rather than "Reinstall". Seen through the stand-in shell, which can
// report any pair of versions.
const VERSIONS = [
  ['2026.1004.14', '2026.1001.9', true],
  ['2026.1001.9', '2026.1004.14', false],
  ['1.10', '1.9', true],
  ['1.9', '1.10', false],
  ['1.2', '1.2.0', false],
  ['1.2.0', '1.2', false],
  ['1.2.3-4', '1.2.3', true],
  ['1.2.3+4', '1.2.3', true],
  ['1.2.3', '1.2.3-4', false],
  ['', '1.0', false],
  ['1.0', '', true],
  ['', '', false],
  [' 2.0', '1.9', true],
  ['v2.0', '1.0', false],
];

test('version comparison decides between Update and Reinstall', async () => {
  for (const [server, installed, isNewer] of VERSIONS) {
    const state = { ...FRESH_STATE, version: server, installed: { version: installed, dir: 'E:\\Orvanta Client' } };
    const setup = await open({ shell: { setup_state: { resolve: state } } });
    try {
      await setup.waitFor(() => document.querySelector('.setup.is-in'));
      const label = await setup.text('.install');
      assert.equal(label, isNewer ? 'Update' : 'Reinstall', `server "${server}" against installed "${installed}"`);
      await setup.expectClean();
    } finally {
      await setup.close();
    }
  }
});

for (const [installed, label] of [
  ['', 'Install'],
  ['same', 'Reinstall'],
  ['1', 'Update'],
]) {
  const query = installed && `installed=${installed}`;
  pageTest(`${query || 'nothing installed'}: the button reads ${label}`, { query }, async (setup) => {
    await setup.settle();
    assert.equal(await setup.text('.install'), label);
    assert.equal(await setup.text('.line'), 'Minecraft, in bloom.');
    // An installed product keeps its folder, so there is nothing to choose.
    assert.equal(await setup.$('.more').isVisible(), !installed);
  });
}

pageTest('an installed product shows its own folder rather than the default', {
  shell: {
    setup_state: {
      resolve: { ...FRESH_STATE, installed: { version: '1.0', dir: 'E:\\Games\\Orvanta Client' } },
    },
  },
}, async (setup) => {
  await setup.waitFor(() => document.querySelector('.setup.is-in'));
  assert.equal(await setup.attribute('.path', 'title'), 'E:\\Games\\Orvanta Client');
  assert.equal(await setup.$('.setup').evaluate((root) => root.classList.contains('is-installed')), true);
});

pageTest('while the product runs the resting line says it will close, also once installing', {
  query: 'running=1&ms=300&fail=1',
}, async (setup) => {
  await setup.settle();
  assert.equal(await setup.text('.line'), 'Orvanta Client will close.');
  await setup.$('.install').click();
  await setup.waitForPhase('failed');
  await setup.$('.install').click();
  // The short install fails before a look at the page could be sure to catch it running, so the
  // line is taken as each phase begins.
  await setup.waitForPhaseCount('failed', 2);
  const { phases } = await setup.record();
  assert.deepEqual(phases.map(({ phase, line }) => [phase, line]), [
    ['installing', 'Orvanta Client will close.'],
    ['failed', 'Couldn’t install.'],
    ['installing', 'Orvanta Client will close.'],
    ['failed', 'Couldn’t install.'],
  ]);
});

for (const [desktop, checked] of [
  [true, true],
  [undefined, true],
  [false, false],
]) {
  pageTest(`desktop ${desktop} in the state leaves the shortcut switch ${checked ? 'on' : 'off'}`, {
    shell: { setup_state: { resolve: { ...FRESH_STATE, desktop } } },
  }, async (setup) => {
    await setup.waitFor(() => document.querySelector('.setup.is-in'));
    assert.equal(await setup.$('.desktop').isChecked(), checked);
  });
}
