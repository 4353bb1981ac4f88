// Loading the page: the security policy, globals, fonts and the product mark.
'use strict';

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { useSetupPage } = require('./lib/setup-page');

// Font responses are held back, so that a page reporting ready before its fonts would show it.
const FONT_DELAY_MS = 400;
const { open, pageTest, server } = useSetupPage({ fontDelayMs: FONT_DELAY_MS });

pageTest('in a plain browser the page runs on the preview, its only global', {}, async (setup) => {
  await setup.settle();
  assert.deepEqual(await setup.globalsAdded(), ['__setupPreview']);
  assert.deepEqual(await setup.callNames(), ['state']);
});

pageTest('inside the shell the preview stands aside and nothing global is added', { shell: {} }, async (setup) => {
  await setup.settle();
  assert.deepEqual(await setup.globalsAdded(), []);
  assert.deepEqual(await setup.callNames(), ['setup_state', 'page_ready']);
});

pageTest('the page reports ready only after its three fonts have loaded', { shell: {} }, async (setup) => {
  await setup.waitForCall('page_ready');
  const { calls, arrival } = await setup.record();
  const ready = calls.find((call) => call.name === 'page_ready');
  assert.equal(ready.fontsLoaded, true);
  assert.ok(ready.at >= FONT_DELAY_MS, `ready after ${ready.at} ms`);
  assert.equal(ready.isIn, true, 'the arrival has started');
  assert.equal(arrival.fontsLoaded, true);

  const faces = await setup.page.evaluate(() =>
    [...document.fonts].map((face) => `${face.family} ${face.weight} ${face.status}`),
  );
  assert.deepEqual(faces.sort(), ['Sora 500 loaded', 'Sora 600 loaded', 'Sora 700 loaded']);
  const fonts = server().requests.filter((p) => p.startsWith('/fonts/'));
  assert.deepEqual([...new Set(fonts)].sort(), [
    '/fonts/Sora-Bold.ttf',
    '/fonts/Sora-Medium.ttf',
    '/fonts/Sora-SemiBold.ttf',
  ]);
});

pageTest('in the preview the arrival also waits for the fonts', {}, async (setup) => {
  await setup.waitFor(() => document.querySelector('.setup.is-in'));
  const { arrival } = await setup.record();
  assert.equal(arrival.fontsLoaded, true);
  assert.ok(arrival.at >= FONT_DELAY_MS, `arrival after ${arrival.at} ms`);
});

pageTest('without a state reply the page stays dark, yet the drag strip is on top and Close works', {
  shell: { setup_state: null },
}, async (setup) => {
  await setup.waitForCall('setup_state');
  // What a press at each point reaches: the top strip everywhere but at the Close button.
  const hits = await setup.page.evaluate(() =>
    [[280, 20], [20, 50], [534, 26]].map(
      ([x, y]) => document.elementFromPoint(x, y).closest('button, div').className,
    ),
  );
  assert.deepEqual(hits, ['drag', 'drag', 'close']);
  assert.equal(await setup.attribute('.drag', 'data-shell-drag-region'), '');

  await setup.$('.close').click();
  assert.deepEqual(await setup.callNames(), ['setup_state', 'exit_setup']);
  assert.equal(await setup.$('.setup').evaluate((root) => root.classList.contains('is-in')), false);
});

test('the policy is in force: an inline script added to the page is refused', async () => {
  const setup = await open();
  try {
    const ran = await setup.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'document.body.dataset.inline = "ran"';
      document.body.append(script);
      return document.body.dataset.inline === 'ran';
    });
    assert.equal(ran, false);
    await setup.waitFor(() => window.__test.violations.length > 0);
    const { violations } = await setup.record();
    assert.match(violations[0], /^script-src/);
  } finally {
    await setup.close();
  }
});

// The mark's paths as polygons: every curve sampled finely, one polygon per subpath.
function polygons(d) {
  const tokens = d.match(/[MCLQZ]|-?\d+(?:\.\d+)?/g);
  const arity = { M: 1, L: 1, Q: 2, C: 3 };
  const result = [];
  const points = [];
  let polygon = null;
  let at = null;
  let i = 0;
  while (i < tokens.length) {
    const command = tokens[i++];
    if (command === 'Z') continue;
    const controls = [];
    for (let k = 0; k < arity[command]; k++) {
      controls.push([Number(tokens[i]), Number(tokens[i + 1])]);
      i += 2;
    }
    points.push(...controls);
    if (command === 'M') {
      polygon = [controls[0]];
      result.push(polygon);
    } else {
      const curve = [at, ...controls];
      for (let step = 1; step <= 32; step++) polygon.push(bezier(curve, step / 32));
    }
    at = controls[controls.length - 1];
  }
  return { polygons: result, points };
}

function bezier(curve, t) {
  let level = curve;
  while (level.length > 1) {
    level = level.slice(1).map((p, k) => [
      level[k][0] + (p[0] - level[k][0]) * t,
      level[k][1] + (p[1] - level[k][1]) * t,
    ]);
  }
  return level[0];
}

function crosses([a, b], [c, d]) {
  const side = (p, q, r) => Math.sign((q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]));
  return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

function selfCrossings(polygon) {
  const edges = polygon.map((p, k) => [p, polygon[(k + 1) % polygon.length]]);
  const found = [];
  for (let j = 0; j < edges.length; j++) {
    for (let k = j + 2; k < edges.length; k++) {
      if (j === 0 && k === edges.length - 1) continue; // neighbours across the closing edge
      if (crosses(edges[j], edges[k])) found.push(edges[j][0]);
    }
  }
  return found;
}

pageTest('the mark is drawn without self-crossings, within reach of its growth front', {}, async (setup) => {
  const paths = await setup.page.evaluate(() =>
    Object.fromEntries(
      ['#leaf-clip path', '.leaf-body', '.leaf-blossom', 'path.leaf-vein'].map((selector) => [
        selector,
        document.querySelector(selector).getAttribute('d').replace(/\s+/g, ' '),
      ]),
    ),
  );
  assert.equal(paths['#leaf-clip path'], paths['.leaf-body'], 'the clip is the leaf outline');

  for (const [selector, d] of Object.entries(paths)) {
    const shape = polygons(d);
    for (const polygon of shape.polygons) {
      assert.deepEqual(selfCrossings(polygon), [], `${selector} crosses itself`);
    }
    for (const [x, y] of shape.points) {
      assert.ok(Math.hypot(x - 88, y - 449) <= 490, `${selector}: (${x}, ${y}) lies too far from the stem`);
    }
  }
});
