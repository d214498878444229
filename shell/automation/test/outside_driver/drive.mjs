// An outside driver of the shell: connects to the browser's remote debugging
// port as any CDP client would, finds the web app's page and acts on it as a
// user would (trusted mouse and keyboard input).
//
//   node drive.mjs ENDPOINT save APP_URL NAME
//     Opens the app in the shell's page, types NAME into the name field and
//     clicks Save; prints the text the app shows once the file is written
//     and how many pages the browser has.
//   node drive.mjs ENDPOINT record APP_URL TEXT
//     On the page already showing the app: starts the shell's recorder,
//     clicks the name field, types TEXT, clicks Save and stops the recorder.
//
// Exits 0 when every step was taken, else prints why and exits 1.

import {chromium} from 'playwright-core';

const kStepTimeoutMs = 60000;

const [endpoint, scenario, appUrl, text] = process.argv.slice(2);

function samePage(url, appUrl) {
  return url.split(/[?#]/)[0] === appUrl.split(/[?#]/)[0];
}

// Every page of the browser.
function allPages(browser) {
  return browser.contexts().flatMap((context) => context.pages());
}

// The page of the shell's main browser: the one the shell's bridge object
// is in (the port opens before the shell has taken its page over), and when
// |url| is given, one that shows it.
async function findShellPage(browser, url) {
  const deadline = Date.now() + kStepTimeoutMs;
  for (;;) {
    for (const page of allPages(browser)) {
      if (url && !samePage(page.url(), url))
        continue;
      const bridged = await page
          .evaluate(() => typeof window.velkorShell === 'object')
          .catch(() => false);
      if (bridged)
        return page;
    }
    if (Date.now() > deadline) {
      throw new Error('no page of the shell among: ' +
                      allPages(browser).map((page) => page.url()).join(', '));
    }
    // The shell's page may not have been created yet.
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// One developer-mode request made by the app's own page.
async function devMode(page, method) {
  return page.evaluate(async (m) => {
    const r = await fetch('https://velkor-shell/api/devmode?method=' + m);
    return r.status;
  }, method);
}

// A click |dx|, |dy| pixels into a control's border box, at whole pixels
// as the shell counts them, so that a recording of it reads the same
// whatever the fonts make of the page's layout.
async function clickInto(page, id, dx, dy) {
  const box =
      await page.locator('[data-automation-id="' + id + '"]').boundingBox();
  await page.mouse.click(Math.floor(box.x) + dx, Math.floor(box.y) + dy);
}

async function typeAndSave(page, name) {
  await clickInto(page, 'name_field', 5, 4);
  await page.keyboard.type(name);
  await clickInto(page, 'save_button', 6, 5);
  const marker = page.locator('#saved');
  await marker.filter({hasText: 'saved'}).waitFor();
  return marker.textContent();
}

async function main() {
  const browser = await chromium.connectOverCDP(endpoint,
                                                {timeout: kStepTimeoutMs});
  if (scenario === 'save') {
    const page = await findShellPage(browser, null);
    page.setDefaultTimeout(kStepTimeoutMs);
    await page.goto(appUrl);
    console.log(await typeAndSave(page, text));
    console.log('pages: ' + allPages(browser).length);
  } else if (scenario === 'record') {
    const page = await findShellPage(browser, appUrl);
    page.setDefaultTimeout(kStepTimeoutMs);
    const started = await devMode(page, 'record-automation');
    if (started !== 200)
      throw new Error('recording did not start: ' + started);
    console.log(await typeAndSave(page, text));
    const stopped = await devMode(page, 'stop-record-automation');
    console.log('stopped: ' + stopped);
  } else {
    throw new Error('unknown scenario ' + scenario);
  }
  // Leaves the browser and its pages to the shell.
  await browser.close();
}

main().then(() => process.exit(0), (error) => {
  console.error(error && error.stack ? error.stack : String(error));
  process.exit(1);
});
