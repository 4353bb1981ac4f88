// The options view, the keyboard, the folder choice and the shortcut switch.
'use strict';

const assert = require('node:assert/strict');
const { FRESH_STATE, useSetupPage } = require('./lib/setup-page');

const { pageTest } = useSetupPage();

const SAMPLE_DIR = FRESH_STATE.dir;
const PICKED_DIR = 'D:\\Games\\Minecraft\\Clients and launchers\\Orvanta Client';
const CANT_INSTALL_HERE = 'Orvanta Client can’t be installed here.';
const LRM = '\u200e';

const view = (setup) => setup.attribute('.setup', 'data-view');
const phase = (setup) => setup.attribute('.setup', 'data-phase');
const inert = (setup) =>
  setup.page.evaluate(() => ({
    home: document.querySelector('.home').inert,
    options: document.querySelector('.options').inert,
  }));

// The class of each control that Tab reaches, in order, from the Close button (the first control)
// until focus leaves the page's controls.
async function tabOrder(setup) {
  await setup.$('.close').focus();
  const order = ['close'];
  for (let i = 0; i < 8; i++) {
    await setup.page.keyboard.press('Tab');
    const name = await setup.page.evaluate(() =>
      document.activeElement === document.body ? null : document.activeElement.className,
    );
    if (name === null || order.includes(name)) break;
    order.push(name);
  }
  return order;
}

async function openOptions(setup) {
  await setup.settle();
  await setup.$('.more').click();
  await setup.settle();
}

for (const [query, order] of [
  ['', ['close', 'btn btn-primary btn-lg install', 'more']],
  ['installed=1', ['close', 'btn btn-primary btn-lg install']],
]) {
  pageTest(`at load the options view is inert${query && ` (${query})`}`, { query }, async (setup) => {
    await setup.settle();
    assert.deepEqual(await inert(setup), { home: false, options: true });
    assert.deepEqual(await tabOrder(setup), order);
  });
}

pageTest('the Options link opens the view; Done and Escape close it', {}, async (setup) => {
  await openOptions(setup);
  assert.equal(await view(setup), 'options');
  assert.deepEqual(await inert(setup), { home: true, options: false });
  assert.deepEqual(await tabOrder(setup), [
    'close',
    'btn btn-secondary btn-sm change',
    'desktop',
    'btn btn-secondary btn-md done',
  ]);

  await setup.$('.done').click();
  assert.equal(await view(setup), 'home');
  assert.deepEqual(await inert(setup), { home: false, options: true });

  await setup.$('.more').click();
  await setup.page.keyboard.press('Escape');
  assert.equal(await view(setup), 'home');
  await setup.page.keyboard.press('Escape');
  assert.equal(await view(setup), 'home');
});

pageTest('Enter starts the install only on the home view with nothing focused', { query: 'hold=0.5' }, async (setup) => {
  await openOptions(setup);
  await setup.page.evaluate(() => document.activeElement.blur());
  await setup.page.keyboard.press('Enter');
  assert.equal(await phase(setup), 'ready');

  // A focused control takes Enter for itself: here the Options link opens the options again.
  await setup.page.keyboard.press('Escape');
  await setup.$('.more').focus();
  await setup.page.keyboard.press('Enter');
  assert.equal(await view(setup), 'options');
  assert.equal(await phase(setup), 'ready');

  await setup.page.keyboard.press('Escape');
  await setup.page.evaluate(() => document.activeElement.blur());
  await setup.page.keyboard.press('Enter');
  assert.equal(await phase(setup), 'installing');
});

pageTest('a click on the words "Desktop shortcut" toggles the switch, and the install gets it', {
  query: 'ms=200&fail=1',
}, async (setup) => {
  await openOptions(setup);
  const desktop = setup.$('.desktop');
  assert.equal(await desktop.isChecked(), true);
  await setup.page.getByText('Desktop shortcut').click();
  assert.equal(await desktop.isChecked(), false);
  await setup.$('.switch').click();
  assert.equal(await desktop.isChecked(), true);
  await setup.page.getByText('Desktop shortcut').click();

  await setup.$('.done').click();
  await setup.$('.install').click();
  const install = (await setup.calls()).find((call) => call.name === 'install');
  assert.deepEqual(install.args, { dir: SAMPLE_DIR, desktop: false });
});

pageTest('the folder shows between left-to-right marks, and whole in its tooltip', {
  query: 'ms=200&fail=1',
}, async (setup) => {
  await openOptions(setup);
  assert.equal(await setup.text('.path'), `${LRM}${SAMPLE_DIR}${LRM}`);
  assert.equal(await setup.attribute('.path', 'title'), SAMPLE_DIR);

  await setup.$('.change').click();
  await setup.waitFor((dir) => document.querySelector('.path').title === dir, PICKED_DIR);
  assert.equal(await setup.text('.path'), `${LRM}${PICKED_DIR}${LRM}`);

  await setup.$('.done').click();
  await setup.$('.install').click();
  const install = (await setup.calls()).find((call) => call.name === 'install');
  assert.deepEqual(install.args, { dir: PICKED_DIR, desktop: true });
});

pageTest('fail=dir: the folder cannot be used, and the shown one stays', { query: 'fail=dir' }, async (setup) => {
  await openOptions(setup);
  assert.equal(await setup.$('.row-error').isVisible(), false);
  await setup.$('.change').click();
  await setup.waitFor(() => document.querySelector('.row-error').textContent !== '');
  assert.equal(await setup.text('.row-error'), CANT_INSTALL_HERE);
  assert.equal(await setup.$('.row-error').isVisible(), true);
  assert.equal(await setup.attribute('.path', 'title'), SAMPLE_DIR);
});

pageTest('after an error, a cancelled picker changes nothing and a valid choice clears it', {
  shell: {},
}, async (setup) => {
  await openOptions(setup);
  const choose = async (reply, options) => {
    await setup.$('.change').click();
    await setup.waitFor(() => window.__test.pending.some((call) => call.name === 'choose_dir'));
    await setup.answer('choose_dir', reply, options);
    return [await setup.text('.row-error'), await setup.attribute('.path', 'title')];
  };

  assert.deepEqual(await choose({ error: 'not writable' }), [CANT_INSTALL_HERE, SAMPLE_DIR]);
  assert.deepEqual(await choose(null), [CANT_INSTALL_HERE, SAMPLE_DIR]);
  assert.deepEqual(await choose('picker gone', { reject: true }), [CANT_INSTALL_HERE, SAMPLE_DIR]);
  assert.deepEqual(await choose({ dir: 'E:\\Orvanta Client' }), ['', 'E:\\Orvanta Client']);
  assert.equal(await setup.$('.row-error').isVisible(), false);
  assert.deepEqual(await choose({ error: '' }), [CANT_INSTALL_HERE, 'E:\\Orvanta Client']);
});

pageTest('the page never shows a context menu', {}, async (setup) => {
  await setup.settle();
  await setup.page.evaluate(() => {
    window.addEventListener('contextmenu', (event) => {
      window.__test.contextMenuPrevented = event.defaultPrevented;
    });
  });
  await setup.$('.name').click({ button: 'right' });
  assert.equal(await setup.page.evaluate(() => window.__test.contextMenuPrevented), true);
});

const LONG_DIR = 'E:\\Games\\Launchers and clients\\Very long folder names to push past the box\\Orvanta Client';

pageTest('a folder too long for its box loses its start and keeps its end in view', {
  shell: { setup_state: { resolve: { ...FRESH_STATE, dir: LONG_DIR } } },
}, async (setup) => {
  await openOptions(setup);
  const { box, first, last } = await setup.page.evaluate(() => {
    const value = document.querySelector('.path');
    const text = value.firstChild;
    const rect = (from) => {
      const range = document.createRange();
      range.setStart(text, from);
      range.setEnd(text, from + 1);
      return range.getBoundingClientRect().toJSON();
    };
    return { box: value.getBoundingClientRect().toJSON(), first: rect(1), last: rect(text.length - 2) };
  });
  assert.ok(first.left < box.left, 'the start of the path is cut');
  assert.ok(last.right <= box.right && last.left >= box.left, "the folder's own name stays in view");
});
