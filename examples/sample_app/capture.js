// The sample app's capture page. The shell loads it into off-screen capture
// browsers from a job folder that also holds "job.json", which says what to
// export. Each browser paints its share of the frames of a small animation
// (one colour per second, a white square moving across) and hands them to
// the shell through the "capture-app" host: a movie or GIF frame by frame,
// or two stills. A "read-files" job only reads files and reports their
// answers.
//
// A frame is ready when the bottom row of the view, one row below the
// picture, shows the frame's colour in its blue byte: the shell waits for
// that colour before it takes the frame.
(function () {
  'use strict';

  const APP = 'https://capture-app/';
  const index = Number(new URLSearchParams(location.search).get('index') || 0);
  const canvas = document.getElementById('frame');
  const context = canvas.getContext('2d');

  // The colour of each second of the animation, red, green, then blue.
  const SECOND_COLOURS = ['rgb(255,0,0)', 'rgb(0,255,0)', 'rgb(0,0,255)'];

  async function app(method, params, body) {
    const query = Object.entries(Object.assign({method}, params || {}))
        .map(([k, v]) => k + '=' + encodeURIComponent(v))
        .join('&');
    const init = body === undefined ? {method: 'GET'} : {method: 'POST', body};
    const response = await fetch(APP + '?' + query, init);
    return {status: response.status, text: await response.text()};
  }

  function status(text) {
    return app('status', {}, JSON.stringify({index, text}));
  }

  // Paints frame `frame` of the animation and the detection row in the
  // colour `mark` (0 to 255).
  function paint(job, frame, mark) {
    const second = Math.floor(frame / job.frameRate);
    context.fillStyle = SECOND_COLOURS[second % SECOND_COLOURS.length];
    context.fillRect(0, 0, job.width, job.height - 1);
    context.fillStyle = 'rgb(255,255,255)';
    const x = Math.round((job.width - 40) * frame / Math.max(1, job.frames));
    context.fillRect(x, 20, 40, 40);
    context.fillStyle = 'rgb(0,0,' + mark + ')';
    context.fillRect(0, job.height - 1, job.width, 1);
  }

  function nextPaint() {
    return new Promise((resolve) => requestAnimationFrame(() => resolve()));
  }

  function startJson(job) {
    const start = {
      outputPath: job.outputPath,
      frameRate: {numerator: job.frameRate, denominator: 1},
      width: job.width,
      height: job.height,
      metadata: job.metadata,
    };
    if (job.mode === 'gif')
      return Object.assign(start, {loop: 0, maxColor: 256, dither: 0});
    if (job.audioMix)
      start.audioMix = job.audioMix;
    return start;
  }

  async function captureFrames(job) {
    const started = await app(job.mode === 'gif' ? 'gif-start' : 'video-start',
                              {}, JSON.stringify(startJson(job)));
    if (started.status !== 200) {
      await status('start refused: ' + started.status);
      return;
    }
    const id = JSON.parse(started.text).videoId;
    let completed = true;
    for (let frame = index; frame < job.frames; frame += job.browsers) {
      // Frames alternate between two colours the previous frame did not
      // show, so an older paint never passes for this one; a page that
      // never marks its frames shows a colour it never names.
      const mark = frame % 250;
      paint(job, frame, job.mode === 'never' ? 255 : mark);
      await nextPaint();
      let answer;
      for (;;) {
        answer = await app('dom-ready-for-video-frame',
                           {id, frame, framecolor: mark});
        if (answer.status !== 429)
          break;
        // The queue is full or another browser's frame comes first.
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      if (answer.status !== 200) {
        completed = false;
        await status('frame ' + frame + ' refused: ' + answer.status);
        break;
      }
    }
    await app('video-finished', {id, completed});
  }

  async function captureStills(job) {
    await app('set-window-size', {width: job.width, height: job.height});
    let mark = 10;
    for (const still of job.stills) {
      paint(job, still.frame, mark);
      await nextPaint();
      const answer = await app('dom-ready-for-image', {}, JSON.stringify({
        outputPath: still.outputPath,
        format: still.format,
        compressionRate: 90,
        paintFinishedColor: mark,
        metadata: job.metadata,
      }));
      if (answer.status !== 200)
        await status('still ' + still.outputPath + ' refused: ' + answer.status);
      mark += 10;
    }
    await app('image-finished');
  }

  // Reads the job's files, named relative to the page, and reports what
  // each answered.
  async function readFiles(job) {
    const answers = [];
    for (const name of job.files) {
      const response = await fetch(name);
      const text = response.ok ? ' ' + (await response.text()).trim() : '';
      answers.push(name + ' ' + response.status + text);
    }
    await status(answers.join(', '));
  }

  async function main() {
    const job = await (await fetch('job.json')).json();
    if (job.mode === 'read-files')
      return readFiles(job);
    canvas.width = job.width;
    canvas.height = job.height;
    if (job.mode === 'stills')
      await captureStills(job);
    else
      await captureFrames(job);
  }

  main().catch((e) => app('error', {}, 'capture page failed: ' + e));
})();
