// The sample app: shows what the shell tells the page and, when the page is
// opened with "?tour=1", walks through a few services (exporting a movie, a
// GIF and stills last) and closes the shell through the close handshake.
// "?export=1" runs only the export, "?export-failure=1" only an export whose
// capture page never marks its frames; "?capture-files=1", "?odd-start=1",
// "?small-gif=1" and "?movie-sound=1" each run one small export check.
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

  // The tour's folder in the documents folder, made when missing; null
  // when the shell names no documents folder.
  async function tourFolder() {
    const docs = shell.userDocumentsFolder;
    if (!docs) {
      fail('the shell names no documents folder');
      return null;
    }
    const folder = docs + '/tessary-tour';
    await call('directory', {method: 'create', path: docs});
    await call('directory', {method: 'create', path: folder});
    return folder;
  }

  async function exportOnly() {
    const folder = await tourFolder();
    if (folder)
      await exportTour(folder);
  }

  async function failedExportOnly() {
    const folder = await tourFolder();
    if (folder)
      await failedExportTour(folder);
  }

  // Runs `check` with a job folder of the tour's folder.
  function inJobFolder(check) {
    return async () => {
      const folder = await tourFolder();
      if (folder)
        await check(await makeJobFolder(folder));
    };
  }

  async function tour() {
    const folder = await tourFolder();
    if (!folder)
      return;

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

    await exportTour(folder);
  }

  // ---- Export: movies, GIFs and stills through "/api/avsupport" ----

  // The folder of this page, as a local path.
  function appFolder() {
    const path = decodeURIComponent(location.pathname);
    return path.substring(0, path.lastIndexOf('/'));
  }

  // A WAV file of `seconds` of a 440 Hz tone, 48 kHz stereo 16-bit.
  function toneWav(seconds) {
    const rate = 48000;
    const frames = Math.round(rate * seconds);
    const bytes = new DataView(new ArrayBuffer(44 + frames * 4));
    const text = (at, s) => [...s].forEach(
        (c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
    text(0, 'RIFF');
    bytes.setUint32(4, 36 + frames * 4, true);
    text(8, 'WAVEfmt ');
    bytes.setUint32(16, 16, true);
    bytes.setUint16(20, 1, true);  // PCM
    bytes.setUint16(22, 2, true);
    bytes.setUint32(24, rate, true);
    bytes.setUint32(28, rate * 4, true);
    bytes.setUint16(32, 4, true);
    bytes.setUint16(34, 16, true);
    text(36, 'data');
    bytes.setUint32(40, frames * 4, true);
    for (let i = 0; i < frames; i++) {
      const v = Math.round(8000 * Math.sin(2 * Math.PI * 440 * i / rate));
      bytes.setInt16(44 + i * 4, v, true);
      bytes.setInt16(46 + i * 4, v, true);
    }
    return bytes.buffer;
  }

  function rational(n) {
    return {numerator: n, denominator: 1};
  }

  function sleep(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  // Runs one capture of `job` with `browsers` capture browsers and waits for
  // its end; the final status word ("complete", "failed", ...).
  async function capture(folder, job, browsers) {
    const width = job.width;
    const height = job.height;
    const jobFile = folder + '/job.json';
    await call('file', {method: 'create', file: jobFile});
    let r = await call('file', {method: 'save', file: jobFile},
                       JSON.stringify(Object.assign({browsers}, job)));
    r = await call('avsupport', {method: 'create-capture',
                                 'total-browsers': browsers,
                                 'initial-width': width,
                                 'initial-height': height});
    const created = parse(r.text);
    if (r.status !== 201 || !created) {
      fail('create a capture: ' + r.status + ' ' + r.text);
      return 'not created';
    }
    const id = created.captureId;
    r = await call('avsupport', {method: 'load-capture', 'capture-id': id,
                                 file: folder + '/capture.html'});
    if (r.status !== 200) {
      fail('load the capture page: ' + r.status);
      await call('avsupport', {method: 'remove-capture', 'capture-id': id});
      return 'not loaded';
    }
    const stills = job.mode === 'stills';
    const method = stills ? 'get-image-capture-status'
                          : 'get-video-capture-status';
    let word = 'running';
    const begun = Date.now();
    for (;;) {
      r = await call('avsupport', {method, 'capture-id': id});
      const answer = parse(r.text) || {};
      word = stills ? answer.overallStatus : answer.captureStatus;
      if (word !== 'running' && word !== 'notStarted')
        break;
      // A page that never starts, or an export that never ends, is given up.
      const waited = Date.now() - begun;
      if ((word === 'notStarted' && waited > 60000) || waited > 180000)
        break;
      await sleep(100);
    }
    await call('avsupport', {method: 'remove-capture', 'capture-id': id});
    return word;
  }

  // A job folder in `parent` holding a copy of the capture page, which the
  // capture browsers load together with the job it reads.
  async function makeJobFolder(parent) {
    const folder = parent + '/export';
    await call('directory', {method: 'create', path: folder});
    for (const name of ['capture.html', 'capture.js']) {
      await call('file', {method: 'copy', 'source-file': appFolder() + '/' + name,
                          'dest-file': folder + '/' + name, overwrite: true});
    }
    return folder;
  }

  async function exportTour(parent) {
    const folder = await makeJobFolder(parent);
    const sound = folder + '/tone.wav';
    await call('file', {method: 'create', file: sound});
    await call('file', {method: 'save', file: sound}, toneWav(3));
    const animation = {width: 640, height: 361, frameRate: 30, frames: 90,
                       metadata: 'Tessary sample export'};
    const movie = folder + '/movie.mov';
    const word = await capture(folder, Object.assign({
      mode: 'video',
      outputPath: movie,
      audioMix: {
        outputFile: folder + '/movie-sound.m4a',
        volumeMultiplier: 1,
        mixStartTime: rational(0),
        mixEndTime: rational(3),
        clips: [{source: sound, startTime: rational(0), inTime: rational(0),
                 duration: rational(3), fadeInDuration: rational(0),
                 fadeOutDuration: rational(0), volumeMultiplier: 1}],
      },
    }, animation), 2);
    expect('export a movie with sound: ' + word, word === 'complete');
    const gif = await capture(folder, Object.assign(
        {mode: 'gif', outputPath: folder + '/movie.gif'}, animation), 2);
    expect('export a GIF: ' + gif, gif === 'complete');
    const stills = await capture(folder, Object.assign({
      mode: 'stills',
      stills: [{frame: 15, format: 'png', outputPath: folder + '/still.png'},
               {frame: 45, format: 'jpg', outputPath: folder + '/still.jpg'}],
    }, animation), 1);
    expect('export a PNG and a JPEG still: ' + stills, stills === 'complete');
  }

  // Loads the capture page for `job` in one capture browser and waits for
  // the page's own report of what it was answered; its text, or null when
  // the page never reported.
  async function pageReport(folder, job) {
    const jobFile = folder + '/job.json';
    await call('file', {method: 'create', file: jobFile});
    await call('file', {method: 'save', file: jobFile},
               JSON.stringify(Object.assign({browsers: 1}, job)));
    let r = await call('avsupport', {method: 'create-capture',
                                     'total-browsers': 1,
                                     'initial-width': job.width,
                                     'initial-height': job.height});
    const created = parse(r.text);
    if (r.status !== 201 || !created) {
      fail('create a capture: ' + r.status + ' ' + r.text);
      return null;
    }
    const id = created.captureId;
    r = await call('avsupport', {method: 'load-capture', 'capture-id': id,
                                 file: folder + '/capture.html'});
    let text = null;
    const begun = Date.now();
    while (r.status === 200 && text === null && Date.now() - begun < 120000) {
      await sleep(100);
      const answer = parse((await call('avsupport', {
        method: 'get-video-capture-status', 'capture-id': id})).text) || {};
      const page = (answer.captureStatusArray || [])[0];
      if (page && typeof page.text === 'string')
        text = page.text;
    }
    await call('avsupport', {method: 'remove-capture', 'capture-id': id});
    return text;
  }

  // A capture page reads files of its folder, but not one a link in the
  // folder names outside it: that answers as a missing file.
  async function captureFilesTour(folder) {
    const report = await pageReport(folder, {
      mode: 'read-files', files: ['plain.txt', 'outside.txt'], width: 64,
      height: 37});
    say('capture page read: ' + report);
  }

  // A movie of an odd width is refused when it starts.
  async function oddStartTour(folder) {
    const report = await pageReport(folder, {
      mode: 'video', outputPath: folder + '/odd.mov', width: 65, height: 37,
      frameRate: 30, frames: 3, metadata: ''});
    say('odd width: ' + report);
  }

  // A small GIF comes out whole; a GIF that cannot be written fails when it
  // starts, before its first frame.
  async function smallGifTour(folder) {
    const animation = {width: 64, height: 37, frameRate: 30, frames: 6,
                       metadata: 'Tessary small GIF'};
    const gif = await capture(folder, Object.assign(
        {mode: 'gif', outputPath: folder + '/small.gif'}, animation), 1);
    expect('export a small GIF: ' + gif, gif === 'complete');
    const report = await pageReport(folder, Object.assign(
        {mode: 'gif', outputPath: folder + '/job.json/unwritable.gif'},
        animation));
    say('unwritable GIF: ' + report);
  }

  // A movie whose mix places a one-second tone half a second into two
  // seconds, with the mix's bit rate named.
  async function movieSoundTour(folder) {
    const sound = folder + '/tone.wav';
    await call('file', {method: 'create', file: sound});
    await call('file', {method: 'save', file: sound}, toneWav(1));
    const word = await capture(folder, {
      mode: 'video', outputPath: folder + '/sound.mov', width: 160,
      height: 91, frameRate: 10, frames: 20, metadata: '',
      audioMix: {
        outputFile: folder + '/sound.m4a',
        volumeMultiplier: 1,
        audioBitrateBps: 128000,
        mixStartTime: rational(0),
        mixEndTime: rational(2),
        clips: [{source: sound, startTime: {numerator: 1, denominator: 2},
                 inTime: rational(0), duration: rational(1),
                 fadeInDuration: rational(0), fadeOutDuration: rational(0),
                 volumeMultiplier: 1}],
      }}, 1);
    expect('export a movie with a placed tone: ' + word, word === 'complete');
  }

  // A capture page that never marks its frames: the export fails and leaves
  // nothing behind, and the shell keeps answering.
  async function failedExportTour(parent) {
    const folder = await makeJobFolder(parent);
    const word = await capture(folder, {
      mode: 'never', outputPath: folder + '/never.mov', width: 640,
      height: 361, frameRate: 30, frames: 90, metadata: ''}, 1);
    expect('a page that never marks its frames fails: ' + word,
           word === 'failed');
    const r = await call('file', {method: 'exists', file: folder + '/never.mov'});
    say('after the failed export: ' + r.status + ' ' + r.text);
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
    const steps = {'tour': tour, 'export': exportOnly,
                   'export-failure': failedExportOnly,
                   'capture-files': inJobFolder(captureFilesTour),
                   'odd-start': inJobFolder(oddStartTour),
                   'small-gif': inJobFolder(smallGifTour),
                   'movie-sound': inJobFolder(movieSoundTour)};
    const step = Object.keys(steps).find((name) => params.get(name) === '1');
    if (!step)
      return;
    try {
      await steps[step]();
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
