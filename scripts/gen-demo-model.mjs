// Writes the demo Live2D model folder that sits beside the editor program
// ("演示模型/<name>/"): a generated blank model (its entry file, placeholder
// texture and instructions), not a licensed sample.
// Usage: node scripts/gen-demo-model.mjs OUT_DIR (the folder of the program)
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { modelScaffoldFiles } from '../page/models/checks.js';
import { DEMO_MODEL_NAME } from '../page/models/kinds.js';

const out = resolve(process.argv[2] || 'build');
const sc = modelScaffoldFiles('live2d', DEMO_MODEL_NAME);
for (const f of sc.files) {
  const p = join(out, '演示模型', sc.dirName, f.rel);
  const bytes = Buffer.from(f.b64, 'base64');
  if (existsSync(p) && readFileSync(p).equals(bytes)) continue;
  mkdirSync(dirname(p), { recursive: true });
  writeFileSync(p, bytes);
}
