// The slider mode of the listening benchmark: what a range input's filled
// share, written several times a second as the seek bar's is while a track
// plays, costs the web process's memory, in bare WebKitGTK windows side by
// side. Run through run.mjs:
//
//   NUVRA_BUILD_DIR=build node bench/listening/run.mjs --slider [--minutes M]
//
// Each window shows one range input and nothing else; a timer writes a new
// share four times a second, as the page does on each "timeupdate". Before
// each sample the web process collects its garbage (the collection extension
// of the long mode), so what is printed is memory the engine holds:
//
//   still        the share is never written (the floor)
//   inherited    a custom property on the input, drawn by its inner track
//                (custom properties are inherited by default)
//   not-inherited  the same custom property registered as not inherited
//                and drawn by the input itself: the page's own style sheet
//   page         ui/styles/app.css itself on a slider with the seek bar's id
//   plain        no custom property: the input's own background is rewritten
//
// Printed per window: private memory at the first and last sample and the
// slope (least squares) in MiB an hour.
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { waitFor } from '../../tests/e2e/harness.mjs';
import { slopePerHour, webMemory } from './long.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SAMPLE_MS = 15000;
const WRITE_EVERY_MS = 250;

const TRACK = 'input{-webkit-appearance:none;appearance:none;width:600px;height:16px;margin:0;background:transparent;}';
const inheritedCss = `${TRACK} input::-webkit-slider-runnable-track{height:4px;background:linear-gradient(to right, gold 0 var(--range), #333 var(--range) 100%);}`;
const notInheritedCss = `@property --range { syntax: "<percentage>"; inherits: false; initial-value: 0%; }
  input{-webkit-appearance:none;appearance:none;width:600px;height:16px;margin:0;padding:6px 0;box-sizing:border-box;border-radius:2px / 8px;
  background:linear-gradient(to right, gold 0 var(--range), #333 var(--range) 100%) content-box;}
  input::-webkit-slider-runnable-track{height:4px;background:transparent;}`;

// The page body of one window: a style sheet, a slider, and a writer.
const sliderPage = (css, write) => `
  const style = document.createElement('style');
  style.textContent = ${JSON.stringify(css)};
  document.head.append(style);
  const input = document.createElement('input');
  input.type = 'range';
  input.id = 'seekBar';
  input.min = 0;
  input.max = 100;
  input.step = 0.1;
  document.body.append(input);
  let t = 0;
  setInterval(() => {
    t += ${WRITE_EVERY_MS / 1000};
    const share = ((t % 200) / 200) * 100;
    input.value = share;
    ${write}
  }, ${WRITE_EVERY_MS});
  return true;`;

async function variants() {
  const appCss = await readFile(path.join(root, 'ui', 'styles', 'app.css'), 'utf8');
  const custom = "input.style.setProperty('--range', share + '%');";
  return {
    still: sliderPage(inheritedCss, ''),
    inherited: sliderPage(inheritedCss, custom),
    'not-inherited': sliderPage(notInheritedCss, custom),
    page: sliderPage(appCss, custom),
    plain: sliderPage(TRACK, "input.style.background = 'linear-gradient(to right, gold 0 ' + share + '%, #333 ' + share + '% 100%)';"),
  };
}

export async function runSlider({ values, config, startBare }) {
  const minutes = Number(values.minutes ?? 5);
  if (!(minutes > 0)) throw new Error('--minutes must be > 0');
  const pages = await variants();
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const windows = [];
  const home = await mkdtemp(path.join(os.tmpdir(), 'nuvra-listening-slider-'));
  try {
    const display = await Promise.race([
      new Promise((resolve) => xvfb.stdio[3].once('data', (d) => resolve(`:${d.toString().trim()}`))),
      sleep(30000).then(() => { throw new Error('Xvfb did not start'); }),
    ]);
    const env = { PATH: process.env.PATH, DISPLAY: display, HOME: home, XDG_RUNTIME_DIR: home, NUVRA_TEST_WEB_EXTENSIONS: config.webExtensions };
    for (const [name, body] of Object.entries(pages)) {
      const bare = await startBare(config.bare, env, null);
      windows.push({ name, bare, points: [] });
      await bare.evalBody(body);
    }
    const collect = async (bare) => {
      const ticket = await bare.evalBody('return __nuvraBenchCollect("gc");');
      await waitFor(() => bare.evalBody(`return __nuvraBenchCollected() >= ${ticket};`), { timeout: 30000, message: 'a forced collection' });
    };
    const t0 = Date.now();
    const end = t0 + minutes * 60000;
    for (let next = t0; ; next += SAMPLE_MS) {
      await sleep(Math.max(0, next - Date.now()));
      for (const w of windows) {
        await collect(w.bare);
        w.points.push({ t: Date.now() - t0, mib: (await webMemory(w.bare.proc.pid)).privateMib });
      }
      process.stderr.write(`${((Date.now() - t0) / 60000).toFixed(1).padStart(5)} min ${windows.map((w) => `${w.name} ${w.points.at(-1).mib.toFixed(1)}`).join(', ')} MiB\n`);
      if (Date.now() >= end) break;
    }
    const lines = [`listening, slider: a share written every ${WRITE_EVERY_MS} ms for ${minutes} min, private memory of each window's web process after a forced collection`, ''];
    lines.push(`${''.padEnd(16)}${'first'.padStart(10)}${'last'.padStart(10)}${'MiB an hour'.padStart(14)}`);
    for (const w of windows) {
      lines.push(`${w.name.padEnd(16)}${w.points[0].mib.toFixed(1).padStart(10)}${w.points.at(-1).mib.toFixed(1).padStart(10)}${slopePerHour(w.points, 'mib').toFixed(1).padStart(14)}`);
    }
    console.log(lines.join('\n'));
  } finally {
    for (const w of windows) await w.bare.kill();
    xvfb.kill('SIGKILL');
    await rm(home, { recursive: true, force: true });
  }
}
