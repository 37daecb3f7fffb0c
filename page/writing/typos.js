// The typo table and the two text tools of the writing mode: the typo scan
// (every wrong form in one pattern, the longest winning at a position) and
// the literal find/replace. Matching and replacing are literal: no pattern
// is ever built from what the author typed, and replacements are inserted
// as typed ("$&" stays "$&").

export const TYPO_PAIRS = Object.freeze([
  ['甘败下风', '甘拜下风'], ['走头无路', '走投无路'], ['一愁莫展', '一筹莫展'], ['再接再励', '再接再厉'],
  ['世外桃园', '世外桃源'], ['谈笑风声', '谈笑风生'], ['委屈求全', '委曲求全'], ['鬼鬼崇崇', '鬼鬼祟祟'],
  ['金榜提名', '金榜题名'], ['不径而走', '不胫而走'], ['竭泽而鱼', '竭泽而渔'], ['惹事生非', '惹是生非'],
  ['既往不究', '既往不咎'], ['水乳交溶', '水乳交融'], ['相形见拙', '相形见绌'], ['心恢意冷', '心灰意冷'],
  ['珊珊来迟', '姗姗来迟'], ['按步就班', '按部就班'], ['变本加利', '变本加厉'], ['出奇不意', '出其不意'],
  ['破斧沉舟', '破釜沉舟'], ['披星带月', '披星戴月'], ['汗流夹背', '汗流浃背'], ['迫不急待', '迫不及待'],
  ['无精打彩', '无精打采'], ['兴高彩烈', '兴高采烈'], ['张慌失措', '张皇失措'], ['蜂涌而至', '蜂拥而至'],
  ['哀声叹气', '唉声叹气'], ['默守成规', '墨守成规'], ['人才倍出', '人才辈出'], ['一张一驰', '一张一弛'],
  ['病入膏盲', '病入膏肓'], ['不可思意', '不可思议'], ['草管人命', '草菅人命'], ['义气用事', '意气用事'],
  ['一枕黄梁', '一枕黄粱'], ['出类拔粹', '出类拔萃'], ['刚腹自用', '刚愎自用'], ['好高鹜远', '好高骛远'],
  ['忧柔寡断', '优柔寡断'], ['良晨美景', '良辰美景'], ['一见衷情', '一见钟情'], ['陈词烂调', '陈词滥调'],
  ['滥芋充数', '滥竽充数'], ['明知固犯', '明知故犯'], ['声名雀起', '声名鹊起'], ['味同嚼腊', '味同嚼蜡'],
  ['心旷神贻', '心旷神怡'], ['修茸一新', '修葺一新'], ['偃苗助长', '揠苗助长'], ['一拍既合', '一拍即合'],
  ['语无轮次', '语无伦次'], ['震聋发聩', '振聋发聩'], ['旁证博引', '旁征博引'], ['名列前矛', '名列前茅'],
  ['恰如其份', '恰如其分'], ['挺而走险', '铤而走险'], ['因地置宜', '因地制宜'], ['记忆尤新', '记忆犹新'],
  ['关怀倍至', '关怀备至'], ['一如即往', '一如既往'], ['一如继往', '一如既往'], ['趋之若骛', '趋之若鹜'],
  ['松驰', '松弛'], ['渡假', '度假'], ['防碍', '妨碍'], ['幅射', '辐射'], ['凑和', '凑合'], ['震憾', '震撼'],
  ['针贬', '针砭'], ['既使', '即使'], ['美仑美奂', '美轮美奂'], ['名信片', '明信片'], ['鬼计多端', '诡计多端'],
  ['爱不失手', '爱不释手'], ['白壁无瑕', '白璧无瑕'], ['饮鸠止渴', '饮鸩止渴'], ['九宵云外', '九霄云外'],
  ['如法泡制', '如法炮制'], ['随声附合', '随声附和'], ['一股作气', '一鼓作气'], ['貌和神离', '貌合神离'],
  ['水泻不通', '水泄不通'], ['同仇敌慨', '同仇敌忾'], ['万事具备', '万事俱备'], ['星罗旗布', '星罗棋布'],
  ['义不容词', '义不容辞'], ['张灯结采', '张灯结彩'], ['直接了当', '直截了当'], ['出奇致胜', '出奇制胜'],
  ['穿流不息', '川流不息'], ['碟碟不休', '喋喋不休'], ['渡日如年', '度日如年'], ['发扬广大', '发扬光大'],
  ['费寝忘食', '废寝忘食'], ['分道扬镖', '分道扬镳'], ['愤不顾身', '奋不顾身'], ['丰功伟迹', '丰功伟绩'],
  ['合颜悦色', '和颜悦色'], ['轰堂大笑', '哄堂大笑'], ['换然一新', '焕然一新'], ['记忆忧新', '记忆犹新'],
  ['骄枉过正', '矫枉过正'], ['举世注目', '举世瞩目'], ['烩炙人口', '脍炙人口'], ['礼上往来', '礼尚往来'],
  ['廖廖无几', '寥寥无几'],
].map((p) => Object.freeze(p)));

const reEscape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

let matcher = null;

// The combined pattern of every wrong form, longest first; rebuilt when the
// table's length changes.
export function typoMatcher(pairs = TYPO_PAIRS) {
  if (matcher && matcher.size === pairs.length && matcher.pairs === pairs) return matcher;
  const map = new Map();
  for (const [w, r] of pairs) if (w && !map.has(w)) map.set(w, r);
  const forms = [...map.keys()].map((w, i) => [w, i]).sort((a, b) => b[0].length - a[0].length || a[1] - b[1]).map((x) => x[0]);
  matcher = { size: pairs.length, pairs, map, re: new RegExp(forms.map(reEscape).join('|'), 'gu') };
  return matcher;
}

// Typo hits of the text clips, in clip order, left to right.
export function typoScan(clips, pairs = TYPO_PAIRS) {
  const m = typoMatcher(pairs);
  const hits = [];
  for (const clip of Array.isArray(clips) ? clips : []) {
    if (!clip || clip.track !== 'text' || typeof clip.text !== 'string' || !clip.text) continue;
    m.re.lastIndex = 0;
    for (const found of clip.text.matchAll(m.re)) {
      hits.push({ clip, wrong: found[0], right: m.map.get(found[0]), at: found.index });
    }
  }
  return hits;
}

// Every occurrence of `find` replaced by `repl`, both taken literally.
export function replaceAllLiteral(text, find, repl) {
  if (!find) return text;
  return String(text).split(find).join(repl);
}

// One occurrence at `at` replaced (literally).
export function replaceAtLiteral(text, at, find, repl) {
  const s = String(text);
  if (s.substr(at, find.length) !== find) return s;
  return s.slice(0, at) + repl + s.slice(at + find.length);
}

// Find hits: every non-overlapping occurrence in every text clip.
export function findScan(clips, text) {
  const hits = [];
  if (!text) return hits;
  for (const clip of Array.isArray(clips) ? clips : []) {
    if (!clip || clip.track !== 'text' || typeof clip.text !== 'string' || !clip.text) continue;
    let at = clip.text.indexOf(text);
    while (at >= 0) {
      hits.push({ clip, at });
      at = clip.text.indexOf(text, at + text.length);
    }
  }
  return hits;
}

// Up to 12 characters either side of a hit, as three texts.
export function hitContext(text, at, len) {
  const s = String(text);
  return [s.slice(Math.max(0, at - 12), at), s.slice(at, at + len), s.slice(at + len, at + len + 12)];
}

export function countOccurrences(text, find) {
  if (!find) return 0;
  return String(text).split(find).length - 1;
}
