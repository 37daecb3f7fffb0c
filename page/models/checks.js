// Model folder checks: kind detection, the entry file, version checks, the
// binary DragonBones header and the blank scaffolds. Pure.
import { _spNorm, _l2dB64Bytes, _l2dB64Text, textToB64, safeModelName, R230_DB_VERSIONS, _PH_PNG_B64 } from './kinds.js';

const base = (p) => { const n = _spNorm(p); return n.slice(n.lastIndexOf('/') + 1).toLowerCase(); };
const ends = (p, ...exts) => { const b = base(p); return exts.some((e) => b.endsWith(e)); };
const ANIM = ['.gif', '.webm', '.mp4'];
const IMG = ['.png', '.jpg', '.jpeg', '.webp'];
const ATLASDOC = ['.json', '.xml', '.plist'];

// The kind of a folder from its file names, or '' when nothing fits. A Spine
// export that also carries an image (a preview GIF) stays Spine.
export function detectModelKind(names) {
  const n = (Array.isArray(names) ? names : []).map((x) => (typeof x === 'string' ? x : x && (x.name || x.rel)) || '');
  const some = (...e) => n.some((x) => ends(x, ...e));
  if (some('.model3.json')) return 'live2d';
  if ((some('_ske.json') || some('_ske.dbbin')) && some('_tex.json')) return 'dragonbones';
  const spine = some('.atlas') && (some('.skel') || n.some((x) => ends(x, '.json') && !ends(x, '.model3.json')));
  if (spine) return 'spine';
  if (some(...ANIM)) return 'frames';
  if (n.filter((x) => ends(x, ...IMG)).length >= 2 && !some('.atlas') && some(...ATLASDOC)) return 'frames';
  return '';
}

// The entry file (relative path) of an imported folder of a kind, or ''.
export function modelEntryFor(kind, names) {
  const n = (Array.isArray(names) ? names : []).map((x) => _spNorm(typeof x === 'string' ? x : x && (x.name || x.rel)));
  const first = (f) => n.find(f) || '';
  if (kind === 'live2d') return first((x) => ends(x, '.model3.json'));
  if (kind === 'dragonbones') return first((x) => ends(x, '_ske.json')) || first((x) => ends(x, '_ske.dbbin'));
  if (kind === 'frames') {
    return first((x) => ends(x, ...ANIM)) || first((x) => ends(x, ...ATLASDOC) && !ends(x, '.model3.json')) ||
      first((x) => ends(x, ...IMG));
  }
  if (kind === 'spine') {
    const data = first((x) => base(x) === 'data.json');
    if (data) return data;
    const json = n.filter((x) => ends(x, '.json') && !ends(x, '.model3.json'));
    // The skeleton usually carries the atlas's stem.
    const stems = n.filter((x) => ends(x, '.atlas')).map((x) => base(x).slice(0, -'.atlas'.length));
    return json.find((x) => stems.includes(base(x).slice(0, -'.json'.length))) || json[0] || first((x) => ends(x, '.skel'));
  }
  return '';
}

export function dbBinHeader(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []);
  if (b.length < 16) throw new Error('*_ske.dbbin 文件过短或不是 DragonBones 二进制');
  if (String.fromCharCode(b[0], b[1], b[2], b[3]) !== 'DBDT') throw new Error('*_ske.dbbin 缺少 DBDT 文件头');
  const len = (b[8] | (b[9] << 8) | (b[10] << 16) | (b[11] << 24)) >>> 0;
  if (len === 0 || 12 + len > b.length) throw new Error('*_ske.dbbin 头部长度异常');
  const slice = b.subarray(12, 12 + len);
  let text;
  try { text = new TextDecoder('utf-8', { fatal: true }).decode(slice); } catch (_) { text = String.fromCharCode(...slice); }
  const raw = JSON.parse(text);
  const arm = Array.isArray(raw.armature) ? raw.armature : [];
  return { name: raw.name || '', version: String(raw.version || raw.compatibleVersion || ''), armature: arm, raw };
}

// The editor version written in a binary Spine skeleton: after the 8-byte
// hash (4.x), else after a hash string (3.x); '' when neither reads as a
// version.
export function spineBinVersion(bytes) {
  const b = bytes instanceof Uint8Array ? bytes : new Uint8Array(0);
  const varint = (at) => {
    let v = 0, shift = 0;
    for (let i = 0; i < 5; i++) {
      if (at.i >= b.length) return -1;
      const x = b[at.i++];
      v |= (x & 0x7f) << shift;
      if (!(x & 0x80)) return v >>> 0;
      shift += 7;
    }
    return v >>> 0;
  };
  const str = (at) => {
    const n = varint(at);
    if (n <= 1 || at.i + n - 1 > b.length) return n === 1 ? '' : null;
    const t = new TextDecoder('utf-8', { fatal: false }).decode(b.subarray(at.i, at.i + n - 1));
    at.i += n - 1;
    return t;
  };
  const looks = (t) => (typeof t === 'string' && /^\d+\.\d+(\.\d+)*$/.test(t) ? t : '');
  const v4 = looks(str({ i: 8 }));
  if (v4) return v4;
  const at = { i: 0 };
  return str(at) === null ? '' : looks(str(at));
}

// {ok, msg}: a quick version and completeness check on read_model_dir rows.
export function modelVersionCheck(sub, files) {
  try {
    const rows = (Array.isArray(files) ? files : []).map((f) => ({ name: _spNorm(f.name), b64: f.b64 }));
    const find = (...e) => rows.find((r) => typeof r.b64 === 'string' && ends(r.name, ...e));
    if (sub === 'dragonbones') {
      let v = '';
      const ske = find('_ske.json');
      if (ske) {
        let doc;
        try { doc = JSON.parse(_l2dB64Text(ske.b64)); } catch (_) { return { ok: false, msg: '*_ske.json 不是合法 JSON' }; }
        v = String((doc && doc.version) || '');
      } else {
        const bin = find('_ske.dbbin');
        if (bin) v = dbBinHeader(_l2dB64Bytes(bin.b64)).version;
      }
      if (v && !R230_DB_VERSIONS.includes(v)) {
        return { ok: false, msg: 'DragonBones 数据版本 ' + v + ' 不受 runtime 支持（4.0/4.5/5.0/5.5/5.6），请用 DragonBones Pro 5.6 重新导出' };
      }
      if (!find('_tex.json')) return { ok: false, msg: 'DragonBones 缺 *_tex.json 图集数据文件' };
    } else if (sub === 'spine') {
      const j = find('.json');
      let v = '';
      if (j) {
        let doc = null;
        try { doc = JSON.parse(_l2dB64Text(j.b64)); } catch (_) { doc = null; }
        v = doc && doc.skeleton && doc.skeleton.spine ? String(doc.skeleton.spine) : '';
      } else {
        const skel = find('.skel');
        if (skel) v = spineBinVersion(_l2dB64Bytes(skel.b64));
      }
      if (v && !v.startsWith('4.3.')) {
        return { ok: false, msg: 'Spine 数据版本 ' + v + ' 与内嵌 4.3 runtime 不匹配（可能静默丢 IK/物理约束），请用 Spine 4.3 重新导出' };
      }
    } else if (sub === 'live2d') {
      const moc = find('.moc3');
      if (moc) {
        const b = _l2dB64Bytes(moc.b64);
        if (b.length < 4 || b[0] !== 77 || b[1] !== 79 || b[2] !== 67) {
          return { ok: false, msg: '*.moc3 不是 Cubism 4 格式（Cubism 5 请按 4.2/4.0 重新导出模型）' };
        }
      }
    } else if (sub === 'frames') {
      if (!find(...ANIM) && rows.filter((r) => typeof r.b64 === 'string' && ends(r.name, ...IMG)).length < 2) {
        return { ok: false, msg: '序列帧目录至少需要 2 张 PNG，或 1 个 .gif/.webm 动图' };
      }
    }
    return { ok: true, msg: '' };
  } catch (e) {
    return { ok: false, msg: '版本预检未能完成：' + ((e && e.message) || String(e)) };
  }
}

const json2 = (v) => JSON.stringify(v, null, 2);

const README = {
  live2d: (n) => 'Live2D 空白模型「' + n + '」\n\n用 Live2D Cubism Editor 导出模型后：\n' +
    '1. 用导出的 ' + n + '.model3.json 替换本目录同名文件；\n2. 把导出的 .moc3 放进本目录（编辑器不能生成 .moc3）；\n' +
    '3. 用导出的纹理替换 textures/ 下的图片，动作与表情文件按 .model3.json 中的路径放好。\n' +
    '然后在片段属性面板的「模型」里选择「' + n + '」。\n',
  dragonbones: (n) => 'DragonBones 空白骨骼「' + n + '」\n\n用 DragonBones Pro 导出（数据版本 5.6）后：\n' +
    '用导出的 ' + n + '_ske.json、' + n + '_tex.json、' + n + '_tex.png 替换本目录的同名文件。\n' +
    '然后在片段属性面板的「模型」里选择「' + n + '」。\n',
  spine: (n) => 'Spine 空白骨骼「' + n + '」\n\n用 Spine 4.3 导出后：\n' +
    '用导出的骨架（.json 或 .skel）替换 data.json，用导出的 .atlas 与页面图片替换 ' + n + '.atlas 与 ' + n + '.png。\n' +
    '然后在片段属性面板的「模型」里选择「' + n + '」。\n',
};

// {sub, dirName, entry, files: [{rel, b64}]} of a blank model of a kind
// (Live2D, DragonBones; any other kind gets the Spine scaffold).
export function modelScaffoldFiles(sub, name) {
  const N = safeModelName(name);
  const kind = sub === 'live2d' || sub === 'dragonbones' ? sub : 'spine';
  const files = [];
  let entry;
  if (kind === 'live2d') {
    entry = N + '.model3.json';
    files.push({ rel: entry, b64: textToB64(json2({
      Version: 3,
      FileReferences: { Moc: N + '.moc3', Textures: ['textures/icon.png'], Physics: '', DisplayPhysics: {}, Motions: {} },
      Groups: [{ Target: 'Parameter', Name: 'LipSync', Ids: [] }, { Target: 'Parameter', Name: 'EyeBlink', Ids: [] }],
      HitAreas: [],
    })) });
    files.push({ rel: 'textures/icon.png', b64: _PH_PNG_B64 });
  } else if (kind === 'dragonbones') {
    entry = N + '_ske.json';
    files.push({ rel: entry, b64: textToB64(json2({
      version: '5.6', compatibleVersion: '5.6', name: N, frameRate: 24,
      armature: [{
        name: N, type: 0, frameRate: 24,
        bone: [{ name: 'root' }, { name: 'body', parent: 'root', length: 64 }],
        slot: [{ name: 'icon', parent: 'body', displayIndex: 0 }],
        skin: [{ name: '', slot: [{ name: 'icon', display: [{ name: 'icon', type: 'image', path: 'icon' }] }] }],
        animation: [{ name: 'idle', duration: 24, playTimes: 0, bone: [], slot: [] }],
        defaultActions: [{ gotoAndPlay: 'idle' }],
      }],
    })) });
    files.push({ rel: N + '_tex.json', b64: textToB64(json2({
      width: 16, height: 16, name: N, imagePath: N + '_tex.png',
      SubTexture: [{ name: 'icon', x: 0, y: 0, width: 16, height: 16 }],
    })) });
    files.push({ rel: N + '_tex.png', b64: _PH_PNG_B64 });
  } else {
    entry = 'data.json';
    // Declares the 4.3 line the bundled runtime reads.
    files.push({ rel: entry, b64: textToB64(json2({
      skeleton: { hash: N, spine: '4.3.0', x: -32, y: 0, width: 64, height: 64, images: './images/' },
      bones: [{ name: 'root' }, { name: 'body', parent: 'root', length: 64, x: 32, y: 32 }],
      slots: [{ name: 'icon', bone: 'body', attachment: 'icon' }],
      skins: [{ name: 'default', attachments: { icon: { icon: { x: 32, y: 32, width: 64, height: 64, name: 'icon' } } } }],
      animations: { idle: {} },
    })) });
    const atlas = [N + '.png', 'size: 16, 16', 'format: RGBA8888', 'filter: Linear,Linear', 'repeat: none', 'icon',
      '  rotate: false', '  xy: 0, 0', '  size: 16, 16', '  orig: 16, 16', '  offset: 0, 0', '  index: -1'];
    files.push({ rel: N + '.atlas', b64: textToB64(atlas.map((l) => l + '\n').join('')) });
    files.push({ rel: N + '.png', b64: _PH_PNG_B64 });
  }
  files.push({ rel: '使用说明.txt', b64: textToB64(README[kind](N)) });
  return { sub: kind, dirName: N, entry, files };
}

// Estimated decoded size of a Base64 text.
export const b64Size = (b64) => Math.round(String(b64 || '').length * 0.75);
