// Per-medium page costs of a save in the real desktop host (build/vellora-editor
// under its own Xvfb): the media key by the script SHA-256 against the
// browser's native digest, and the page's scan of a base64 payload (which a
// save to the asset folder no longer does). Prints only; asserts nothing.
// Usage (after the README's setup): node bench/mediakeys.bench.mjs [MB per medium]
import * as esbuild from 'esbuild';
import { startRig, editorStarted } from '../tests/smoke/smoke_lib.mjs';

const MB = Number(process.argv[2] || 25);
const rig = await startRig('vel-mediakeys-rig-');
if (rig.error) {
  console.error('mediakeys: Xvfb cannot start: ' + rig.error);
  process.exit(1);
}
try {
  await rig.startDriver();
  const s = await rig.openSession([]);
  await editorStarted(s);
  const bundle = await esbuild.build({
    entryPoints: ['page/project/media.js'], bundle: true, format: 'iife', globalName: '__velMedia',
    platform: 'browser', write: false, logLevel: 'warning',
  });
  await s.script(bundle.outputFiles[0].text + ';window.__velMedia = __velMedia; return true;');
  const r = await s.asyncScript(`
    const M = window.__velMedia, mb = arguments[0];
    const medium = (tag) => {
      const bytes = new Uint8Array(mb * 1024 * 1024);
      let seed = tag;
      for (let j = 0; j < bytes.length; j += 4) { seed = (seed * 1103515245 + 12345) >>> 0; bytes[j] = seed; bytes[j + 1] = seed >>> 8; }
      let bin = '';
      for (let j = 0; j < bytes.length; j += 0x8000) bin += String.fromCharCode.apply(null, bytes.subarray(j, j + 0x8000));
      return 'data:image/png;base64,' + btoa(bin);
    };
    (async () => {
      const a = medium(1), b = medium(2);
      let t0 = performance.now();
      const ka = M.adbKey(a);
      const script = performance.now() - t0;
      t0 = performance.now();
      const kb = await M.adbKeyAsync(b);
      const native = performance.now() - t0;
      const same = M.sha256Text(b).map((w) => w.toString(36).padStart(7, '0')).join('') + '-' + b.length.toString(36) === kb
        && ka.endsWith('-' + a.length.toString(36));
      t0 = performance.now();
      M.roundTripsAsAsset(a);
      const scan = performance.now() - t0;
      return { script, native, scan, same, subtle: !!(globalThis.crypto && crypto.subtle) };
    })().then(done, (e) => done({ error: String(e) }));
  `, MB);
  if (r.error) throw new Error(r.error);
  console.log(`native digest available: ${r.subtle}; keys equal: ${r.same}`);
  console.log(`key of a ${MB} MB medium: script ${r.script.toFixed(0)} ms, native ${r.native.toFixed(0)} ms`);
  console.log(`payload scan no longer made: ${r.scan.toFixed(0)} ms`);
  console.log(`ratio key script/native ${(r.script / r.native).toFixed(2)}`);
  await s.del();
} finally {
  await rig.close();
}
