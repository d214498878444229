// The sample app: shows what the shell tells the page and, when the page is
// opened with "?tour=1", walks through a few services and closes the shell
// through the close handshake.
(function () {
  'use strict';

  const API = 'https://velkor-shell/api/';
  const out = document.getElementById('out');
  const shell = window.velkorShell;
  let failures = 0;

  function say(text) {
    out.textContent += text + '\n';
    console.log('[tour] ' + text);
  }

  function fail(text) {
    failures++;
    say('FAILED: ' + text);
  }

  function query(params) {
    return Object.keys(params)
        .map((k) => k + '=' + encodeURIComponent(params[k]))
        .join('&');
  }

  async function call(service, params, body) {
    const init = body === undefined ? {method: 'GET'} : {method: 'POST', body};
    const response = await fetch(API + service + '?' + query(params), init);
    return {status: response.status, text: await response.text()};
  }

  function parse(text) {
    try {
      return JSON.parse(text);
    } catch (e) {
      return null;
    }
  }

  function expect(what, condition) {
    if (condition)
      say('ok: ' + what);
    else
      fail(what);
  }

  async function tour() {
    const docs = shell.userDocumentsFolder;
    if (!docs) {
      fail('the shell names no documents folder');
      return;
    }
    const folder = docs + '/tessary-tour';
    await call('directory', {method: 'create', path: docs});
    await call('directory', {method: 'create', path: folder});

    const file = folder + '/hello.txt';
    const text = 'Hello from the sample app, "quoted" and \u00e9.';
    let r = await call('file', {method: 'create', file});
    r = await call('file', {method: 'save', file}, text);
    expect('save a file (' + r.status + ')', parse(r.text)?.success === true);
    r = await call('file', {method: 'read', file});
    expect('read it back', r.status === 200 && r.text === text);

    const listing = await call('directory', {method: 'read', path: folder});
    const entries = parse(listing.text)?.contents || [];
    say('listed ' + folder + ': ' + entries.map((e) => e.name).join(', '));
    expect('list the folder', listing.status === 200 &&
                                  listing.text.indexOf('hello.txt') >= 0);

    const archive = folder + '/tour.zip';
    r = await call('file', {method: 'zip', file: archive}, JSON.stringify({
      entries: [
        {sourceType: 'file', sourceValue: file, destinationName: 'hello.txt'},
        {sourceType: 'string', sourceValue: 'made in memory',
         destinationName: 'notes/memo.txt'},
      ],
    }));
    expect('zip two entries: ' + r.text, r.status === 204 &&
                                             parse(r.text)?.success !== false);
    const unpacked = folder + '/unpacked';
    await call('directory', {method: 'create', path: unpacked});
    r = await call('file', {method: 'unzip', 'source-file': archive,
                            'dest-file': unpacked});
    expect('unzip them: ' + r.text, r.status === 204 &&
                                        parse(r.text)?.success !== false);
    r = await call('file', {method: 'read', file: unpacked + '/notes/memo.txt'});
    expect('read an unzipped entry', r.text === 'made in memory');

    r = await call('preference', {method: 'set', type: 'string',
                                  section: 'Settings', key: 'sample-app-note'},
                   'tour ran');
    r = await call('preference', {method: 'get', type: 'string',
                                  section: 'Settings', key: 'sample-app-note',
                                  default: 'none'});
    expect('set and get a preference', r.text === 'tour ran');
  }

  // The rectangle of an element in page pixels, as the shell's automation
  // expects it: left, top, width, height.
  function rectOf(element) {
    if (!element)
      return [0, 0, 0, 0];
    const r = element.getBoundingClientRect();
    return [r.left, r.top, r.width, r.height];
  }

  function automationIdAt(x, y) {
    let element = document.elementFromPoint(x, y);
    while (element && !(element.dataset && element.dataset.automationId))
      element = element.parentElement;
    return element;
  }

  // Automation scripts find controls by their data-automation-id, and the
  // recorder asks which control lies under a click; the shell also tells the
  // page before and after each script.
  function answerAutomation() {
    shell.addEventListener('initiateControlLookup', (event) => {
      const id = event.detail.data;
      const element = document.querySelector(
          '[data-automation-id="' + CSS.escape(id) + '"]');
      shell.controlLookupCompleted(id, ...rectOf(element),
                                   event.detail.messageId);
    });
    shell.addEventListener('automationIdFromPoint', (event) => {
      const point = JSON.parse(event.detail.data);
      const element = automationIdAt(point.x, point.y);
      shell.automationIdLookupCompleted(
          element ? element.dataset.automationId : '', ...rectOf(element),
          event.detail.messageId);
    });
    for (const name of ['preAutomationScriptExecute',
                        'postAutomationScriptExecute']) {
      shell.addEventListener(name, (event) => {
        say('automation: ' + name);
        shell[name + 'Completed'](event.detail.messageId);
      });
    }
    // Save writes the name into the documents folder; a marker control
    // appears once the file is written, so a script can wait for it.
    document.getElementById('save').addEventListener('click', async () => {
      const folder = shell.userDocumentsFolder + '/automation-sample';
      await call('directory', {method: 'create', path: folder});
      const file = folder + '/saved.txt';
      await call('file', {method: 'create', file});
      const r = await call('file', {method: 'save', file},
                           document.getElementById('name').value);
      const marker = document.getElementById('saved');
      marker.textContent = 'saved (' + r.status + ')';
      marker.dataset.automationId = 'saved_marker';
      say('saved the name: ' + r.status);
    });
  }

  // The developer-mode service: the current URL, a reload, then a script
  // played through the automation manager.
  async function devModeTour() {
    if (!sessionStorage.getItem('sample-app-refreshed')) {
      const url = await call('devmode', {method: 'get-current-url'});
      say('devmode get-current-url: ' + url.status + ' ' + url.text);
      sessionStorage.setItem('sample-app-refreshed', '1');
      const r = await call('devmode', {method: 'refresh'});
      say('devmode refresh: ' + r.status);
      return;
    }
    say('devmode refreshed');
    shell.addEventListener('postAutomationScriptExecute', () => {
      setTimeout(() => shell.closeShell(), 0);
    });
    const r = await call('devmode', {method: 'play-automation',
                                     script: 'one.txt'});
    say('devmode play-automation: ' + r.status);
  }

  async function main() {
    if (!shell) {
      say('window.velkorShell is missing: not running in the shell');
      return;
    }
    say('shell version ' + shell.shellVersion + ', engine ' +
        shell.cefMajorVersion + '.' + shell.cefMinorVersion + ', ' +
        shell.osName + ' ' + shell.osMajorVersion + '.' +
        shell.osMinorVersion + ', ' + shell.tsqArchitecture + '-bit');
    say('internal shell: ' + shell.isInternalShell + ', automation: ' +
        shell.inAutomationMode);
    say('documents: ' + shell.userDocumentsFolder);

    // Templates the system asks the shell to open (tessary tsq-template://…).
    shell.addEventListener('openTemplate', (event) => {
      say('open template: ' + event.detail.data);
    });
    // The shell asks before it closes; the page agrees at once.
    shell.addEventListener('requestClose', () => {
      shell.acknowledgeCloseRequest();
      shell.closeShell();
    });
    answerAutomation();
    shell.webAppHasLoaded();

    // The shell keeps settings for the page: when was it last opened?
    const note = {type: 'string', section: 'Settings',
                  key: 'sample-app-last-opened'};
    const last = await call('preference',
                            Object.assign({method: 'get', default: 'never'},
                                          note));
    say('last opened: ' + last.text);
    await call('preference', Object.assign({method: 'set'}, note),
               new Date().toISOString());

    const params = new URLSearchParams(location.search);
    if (params.get('devmode') === '1') {
      await devModeTour();
      return;
    }
    if (params.get('tour') !== '1')
      return;
    try {
      await tour();
    } catch (e) {
      fail('the tour stopped: ' + e);
    }
    say(failures === 0 ? 'tour finished' : 'tour failed: ' + failures);
    shell.log(failures === 0 ? 'info' : 'error',
              'sample tour: ' + (failures === 0 ? 'passed' : 'failed'));
    shell.closeShell();
  }

  main();
})();
