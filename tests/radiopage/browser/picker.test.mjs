// The station picker in a real browser: Debian's chromium, driven by
// playwright-core, loads the page from lighttpd, changes the category, picks
// a station, presses Play and then Stop, while the radio-player stand-in
// records what it is handed.
import { chromium } from 'playwright-core';
import { spawn, spawnSync } from 'node:child_process';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const binDir = process.env.KESTRA_BIN_DIR;
const srcDir = process.env.KESTRA_SOURCE_DIR;
assert.ok(binDir && srcDir, 'KESTRA_BIN_DIR and KESTRA_SOURCE_DIR must be set');

// A private command block, so that parallel runs never share the unit's key.
const shmKey = String(0x52600000 + (process.pid & 0xffff) * 16);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'radiopage-browser-'));
const children = [];

function readDirectory() {
  const categories = [];
  const stations = [];
  for (const raw of fs.readFileSync(path.join(srcDir, 'radiopage/stations.txt'), 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const [cat, name, url] = line.split('|').map((f) => f.trim());
    if (!categories.length || categories.at(-1).name !== cat)
      categories.push({ name: cat, first: stations.length, last: stations.length });
    stations.push({ name, url });
    categories.at(-1).last = stations.length - 1;
  }
  return { categories, stations };
}

function start(program, args, env) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.out = '';
  child.stdout.on('data', (d) => { child.out += d; });
  child.stderr.on('data', (d) => process.stderr.write(`[${path.basename(program)}] ${d}`));
  children.push(child);
  return child;
}

async function waitFor(what, check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function stationOptions(page) {
  return page.$$eval('select[name=url_index] option', (os) => os.map((o) => Number(o.value)));
}

async function main() {
  const dir = readDirectory();
  const sim = start(path.join(binDir, 'radioplayer-sim'), ['--poll-ms', '50'], { RADIOPAGE_SHM_KEY: shmKey });
  const www = start('bash', [path.join(srcDir, 'tools/lighttpd/start.sh'), '--dir', path.join(work, 'www'),
    '--cgi', path.join(binDir, 'radiopage.cgi'), '--shm-key', shmKey]);
  const address = (await waitFor('the lighttpd address', () => www.out.match(/^(http:\S+)\n/)?.[1])).trim();

  const context = await chromium.launchPersistentContext(path.join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    const page = context.pages()[0] ?? (await context.newPage());
    page.setDefaultTimeout(15000);
    await page.goto(address);
    const categoryNames = await page.$$eval('select[name=cat_index] option', (os) => os.map((o) => o.textContent));
    assert.deepEqual(categoryNames, dir.categories.map((c) => c.name));

    // Changing the category reloads the page with only that category's stations.
    const cat = 19;
    const { first, last } = dir.categories[cat];
    await Promise.all([
      page.waitForURL(new RegExp(`radiopage\\.cgi\\?cat_index=${cat}$`)),
      page.selectOption('select[name=cat_index]', String(cat)),
    ]);
    assert.equal(await page.$eval('select[name=cat_index]', (s) => s.value), String(cat));
    assert.deepEqual(await stationOptions(page), Array.from({ length: last - first + 1 }, (_, i) => first + i));
    console.log(`category ${cat} "${dir.categories[cat].name}": stations ${first}..${last}`);

    // Play hands the chosen station's stream URL to the player. The player is
    // held first: the form must reach the browser while the page still waits.
    const station = first + 3;
    await page.selectOption('select[name=url_index]', String(station));
    sim.kill('SIGSTOP');
    await page.click('button[value=Play]', { noWaitAfter: true });
    await page.waitForURL(/control=Play/, { waitUntil: 'commit' });
    await page.waitForSelector('button[value=Stop]');
    assert.equal(await page.evaluate(() => document.readyState), 'loading');
    assert.equal(sim.out, '');
    sim.kill('SIGCONT');
    await page.waitForLoadState('load');
    const url = dir.stations[station].url;
    await waitFor(`the player to get ${url}`, () => sim.out.split('\n').includes(url));
    assert.equal(await page.$eval('select[name=url_index]', (s) => s.value), String(station));
    assert.equal(await page.$eval('select[name=cat_index]', (s) => s.value), String(cat));
    console.log(`play: the player took ${url}`);
    if (process.env.RADIOPAGE_SCREENSHOT) await page.screenshot({ path: process.env.RADIOPAGE_SCREENSHOT });

    await Promise.all([page.waitForURL(/control=Stop/), page.click('button[value=Stop]')]);
    await waitFor('the player to get "stop"', () => sim.out.split('\n').includes('stop'));
    assert.deepEqual(sim.out.trim().split('\n'), [url, 'stop']);
    console.log('stop: the player took "stop"');
  } finally {
    await context.close();
  }
}

async function cleanUp(failed) {
  await Promise.all(children.map((c) => new Promise((resolve) => {
    if (c.exitCode !== null || c.signalCode !== null) return resolve();
    const hard = setTimeout(() => c.kill('SIGKILL'), 5000);
    c.on('exit', () => { clearTimeout(hard); resolve(); });
    c.kill('SIGCONT');  // the player may have been held
    c.kill('SIGTERM');
  })));
  spawnSync('ipcrm', ['-M', shmKey], { stdio: 'ignore' });
  const log = path.join(work, 'www/error.log');
  if (failed && fs.existsSync(log)) process.stderr.write(`lighttpd error log:\n${fs.readFileSync(log, 'utf8')}`);
  fs.rmSync(work, { recursive: true, force: true });
}

main().then(
  async () => { await cleanUp(false); console.log('1 passed, 0 failed'); process.exit(0); },
  async (err) => { console.error(err); await cleanUp(true); console.log('0 passed, 1 failed'); process.exit(1); },
);
