// Opens the setup page in Debian's Chromium against the local server, with instruments that record
// what the page does: its phases, the bar's values, the calls it makes of its api, and every script
// error or policy violation.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, test } = require('node:test');
const { chromium } = require('playwright-core');
const { startServer } = require('./server');

const CHROMIUM = '/usr/bin/chromium';
const SCREENSHOT_DIR = path.resolve(__dirname, '../../../build/ui-screenshots');

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  // Nothing but the loopback server may be reached, not even by the browser's own services.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

// A reply as the core gives it for a fresh machine.
const FRESH_STATE = {
  version: '2026.1004.14',
  dir: 'C:\\Users\\Player\\AppData\\Local\\Orvanta Client',
  desktop: true,
  running: false,
  installed: null,
};

// Runs in the page before its own scripts.
function instrument({ shell, holdArrival }) {
  const record = {
    violations: [],
    phases: [],
    values: [],
    calls: [],
    pending: [],
    timeouts: [],
    timers: new Set(),
    // While holdTimeouts is set, the page's timeouts wait in `held` until the test releases them.
    holdTimeouts: false,
    held: [],
  };
  Object.defineProperty(window, '__test', { value: record });
  // What the page's own scripts add to window is measured against this.
  record.globalsBefore = Object.getOwnPropertyNames(window);

  const now = () => performance.now();
  const phase = () => document.querySelector('.setup')?.dataset.phase;
  const textOf = (selector) => document.querySelector(selector)?.textContent;
  const fontsLoaded = () => [...document.fonts].every((face) => face.status === 'loaded');
  const note = (name, args) => {
    const isIn = Boolean(document.querySelector('.setup.is-in'));
    record.calls.push({ name, args, at: now(), phase: phase(), isIn, fontsLoaded: fontsLoaded() });
  };
  const KEYFRAME_TIMING = ['offset', 'computedOffset', 'easing', 'composite'];
  const animatedProperties = (effect) => {
    const keys = new Set(effect.getKeyframes().flatMap((frame) => Object.keys(frame)));
    return [...keys].filter((key) => !KEYFRAME_TIMING.includes(key)).sort();
  };
  // The animations and transitions in effect now: whose each is, what it changes and when it ends.
  // Taken as the page starts them, since a short one may be over and gone by the time a test looks.
  const animations = () =>
    document.getAnimations().map((animation) => ({
      target: animation.effect.target.getAttribute('class'),
      name: animation.animationName ?? `transition ${animation.transitionProperty}`,
      properties: animatedProperties(animation.effect),
      endTime: animation.effect.getComputedTiming().endTime,
    }));

  document.addEventListener('securitypolicyviolation', (event) => {
    record.violations.push(`${event.violatedDirective}: ${event.blockedURI}`);
  });
  new MutationObserver((mutations) => {
    mutations.forEach(({ target, attributeName }, index) => {
      // The value this change set, which a later change of the same attribute saw as its old one.
      const later = mutations.slice(index + 1);
      const next = later.find((m) => m.target === target && m.attributeName === attributeName);
      const value = next ? next.oldValue : target.getAttribute(attributeName);
      if (attributeName === 'data-phase') {
        // With what the page shows as the phase begins, once the step that set it has run.
        record.phases.push({
          phase: value,
          at: now(),
          line: textOf('.line'),
          label: textOf('.install'),
          animations: animations(),
        });
      }
      if (attributeName === 'aria-valuenow') record.values.push(value);
      if (attributeName === 'class' && (value ?? '').split(' ').includes('is-in') && !record.arrival) {
        // The leaf's parts as the arrival's first frame shows them.
        const opacity = Object.fromEntries(
          ['leaf-body', 'leaf-blossom', 'leaf-vein'].map((part) => [
            part,
            Number(getComputedStyle(document.querySelector(`path.${part}`)).opacity),
          ]),
        );
        record.arrival = { at: now(), fontsLoaded: fontsLoaded(), animations: animations(), opacity };
        if (holdArrival) {
          // Paused at their first frame, before any frame is drawn: the test moves them on itself.
          record.heldArrival = document.getAnimations();
          for (const animation of record.heldArrival) animation.pause();
        }
      }
    });
  }).observe(document, {
    subtree: true,
    attributes: true,
    attributeOldValue: true,
    attributeFilter: ['data-phase', 'aria-valuenow', 'class'],
  });

  // The page's own timers: each timeout's delay as it is asked for, and every timer that may still
  // run. The test driver's timers, told apart by the script that sets them, pass by unrecorded.
  const byPage = () => /\/(?:setup|preview)\.js:/.test(new Error().stack);
  const { setTimeout, setInterval, clearTimeout, clearInterval } = window;
  window.setTimeout = (callback, ms = 0, ...args) => {
    if (!byPage()) return setTimeout(callback, ms, ...args);
    record.timeouts.push({ ms, at: now(), phase: phase() });
    if (record.holdTimeouts) {
      record.held.push(() => callback(...args));
      return 0;
    }
    const id = setTimeout(() => {
      record.timers.delete(id);
      callback(...args);
    }, ms);
    record.timers.add(id);
    return id;
  };
  window.setInterval = (callback, ms = 0, ...args) => {
    const id = setInterval(callback, ms, ...args);
    if (byPage()) record.timers.add(id);
    return id;
  };
  window.clearTimeout = (id) => {
    record.timers.delete(id);
    clearTimeout(id);
  };
  window.clearInterval = (id) => {
    record.timers.delete(id);
    clearInterval(id);
  };

  if (!shell) {
    // Wrap the preview's methods as preview.js hands them over, to record every call.
    let preview;
    Object.defineProperty(window, '__setupPreview', {
      configurable: true,
      get: () => preview,
      set(api) {
        preview = {};
        for (const [name, method] of Object.entries(api)) {
          preview[name] = (...args) => {
            note(name, args[0] === undefined ? null : JSON.parse(JSON.stringify(args[0])));
            return method.apply(api, args);
          };
        }
      },
    });
    return;
  }

  // A stand-in for the shell's bridge: `shell` maps a command to {resolve} or {reject};
  // any other call stays pending until the test answers it.
  class Channel {}
  window.__SHELL__ = {
    Channel,
    invoke(name, args) {
      const { progress, ...rest } = args || {};
      note(name, progress ? { ...rest, progress: progress instanceof Channel } : rest);
      if (progress) record.channel = progress;
      const reply = shell[name];
      if (reply && 'reject' in reply) return Promise.reject(reply.reject);
      if (reply) return Promise.resolve(reply.resolve);
      return new Promise((resolve, reject) => record.pending.push({ name, resolve, reject }));
    },
  };
  record.globalsBefore = Object.getOwnPropertyNames(window); // the stand-in is not the page's
}

class SetupPage {
  constructor(page, server, problems) {
    this.page = page;
    this.server = server;
    this.problems = problems;
  }

  $(selector) {
    return this.page.locator(selector);
  }

  attribute(selector, name) {
    return this.page.locator(selector).getAttribute(name);
  }

  text(selector) {
    return this.page.locator(selector).textContent();
  }

  record() {
    return this.page.evaluate(() => {
      const { violations, phases, values, calls, arrival, timeouts } = window.__test;
      return { violations, phases, values, calls, arrival, timeouts };
    });
  }

  // Window properties that the page's own scripts added.
  globalsAdded() {
    return this.page.evaluate(() =>
      Object.getOwnPropertyNames(window).filter((name) => !window.__test.globalsBefore.includes(name)),
    );
  }

  async calls() {
    return (await this.record()).calls;
  }

  async callNames() {
    return (await this.calls()).map((call) => call.name);
  }

  // Answers the oldest pending call of a command on the stand-in shell, and returns once the page
  // has taken the answer in: it does so in promise continuations, which have all run by the next task.
  answer(name, value, { reject = false } = {}) {
    return this.page.evaluate(
      async ([name, value, reject]) => {
        const pending = window.__test.pending;
        const index = pending.findIndex((call) => call.name === name);
        if (index < 0) throw new Error(`no pending ${name}`);
        const [call] = pending.splice(index, 1);
        if (reject) call.reject(value);
        else call.resolve(value);
        await new Promise((resolve) => setTimeout(resolve));
      },
      [name, value, reject],
    );
  }

  // From now on the page's timeouts wait until released.
  holdTimeouts() {
    return this.page.evaluate(() => {
      window.__test.holdTimeouts = true;
    });
  }

  // Runs the timeouts held so far, once the page has taken each in.
  releaseTimeouts() {
    return this.page.evaluate(async () => {
      for (const run of window.__test.held.splice(0)) run();
      await new Promise((resolve) => setTimeout(resolve));
    });
  }

  sendProgress(value) {
    return this.page.evaluate((value) => window.__test.channel.onmessage(value), value);
  }

  waitFor(predicate, arg) {
    return this.page.waitForFunction(predicate, arg, { timeout: 10_000 });
  }

  waitForPhase(phase) {
    return this.waitFor((phase) => document.querySelector('.setup').dataset.phase === phase, phase);
  }

  // The page has entered the phase `times` times since it opened.
  waitForPhaseCount(phase, times) {
    return this.waitFor(
      ([phase, times]) => window.__test.phases.filter((entry) => entry.phase === phase).length >= times,
      [phase, times],
    );
  }

  waitForCall(name) {
    return this.waitFor((name) => window.__test.calls.some((call) => call.name === name), name);
  }

  // The arrival has started and every animation and transition on the page has run its course.
  async settle() {
    await this.waitFor(() => document.querySelector('.setup.is-in'));
    await this.page.evaluate(async () => {
      for (let round = 0; round < 5; round++) {
        const running = document.getAnimations();
        if (running.length === 0) return;
        await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
      }
    });
  }

  async screenshot(name) {
    fs.mkdirSync(SCREENSHOT_DIR, { recursive: true });
    return this.page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`) });
  }

  // No script error, no failed request and no policy violation so far, and the licence text was
  // never fetched.
  async expectClean() {
    const { violations } = await this.record();
    assert.deepEqual([...this.problems, ...violations], []);
    assert.ok(!this.server.requests.some((p) => p.endsWith('/OFL.txt')), 'OFL.txt was requested');
  }

  close() {
    return this.page.context().close();
  }
}

// Starts the server and the browser for one test file and gives the means to open pages.
function useSetupPage({ fontDelayMs = 0 } = {}) {
  let server;
  let browser;
  let home;

  before(async () => {
    server = await startServer({ fontDelayMs });
    // launch() gives the browser a fresh, empty profile; a throwaway home keeps everything else
    // it writes out of the user's own.
    home = fs.mkdtempSync(path.join(os.tmpdir(), 'orvanta-ui-home-'));
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_ARGS,
      env: { ...process.env, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home },
    });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (home) fs.rmSync(home, { recursive: true, force: true });
  });

  // query: the preview's query string; shell: stand-in shell replies (the preview is used without);
  // reducedMotion: emulate the user's preference; holdArrival: the arrival's animations wait at their
  // start for the test to move them (window.__test.heldArrival).
  async function open({ query = '', shell = null, reducedMotion = false, holdArrival = false } = {}) {
    const context = await browser.newContext({
      viewport: { width: 560, height: 400 },
      reducedMotion: reducedMotion ? 'reduce' : 'no-preference',
    });
    await context.route('**/*', (route) => {
      const local = new URL(route.request().url()).origin === server.origin;
      return local ? route.continue() : route.abort();
    });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console: ${message.text()}`);
    });
    page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
    page.on('response', (response) => {
      if (response.status() >= 400) problems.push(`HTTP ${response.status()}: ${response.url()}`);
    });
    const replies = shell && {
      setup_state: { resolve: FRESH_STATE },
      page_ready: { resolve: null },
      open_launcher: { resolve: null },
      exit_setup: { resolve: null },
      ...shell,
    };
    await page.addInitScript(instrument, { shell: replies, holdArrival });
    await page.goto(`${server.origin}/index.html${query ? `?${query}` : ''}`);
    return new SetupPage(page, server, problems);
  }

  // One test on one fresh page, which must stay clean throughout.
  function pageTest(name, options, body) {
    test(name, async () => {
      const setup = await open(options);
      try {
        await body(setup);
        await setup.expectClean();
      } finally {
        await setup.close();
      }
    });
  }

  return { open, pageTest, server: () => server };
}

module.exports = { useSetupPage, FRESH_STATE, SCREENSHOT_DIR };
