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

    if (new URLSearchParams(location.search).get('tour') !== '1')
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
