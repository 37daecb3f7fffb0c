// Small builders for the sample stories: clips of each track with the
// fields the editor writes, branches, regions and chapters cut from the
// timeline. Ids are fixed (a prefix and a counter) so that a story builds
// the same document every time.

export function storyKit(prefix) {
  let n = 0;
  const id = () => prefix + (++n).toString(36);

  const text = (start, dur, speaker, line, extra = {}) => ({
    id: id(), track: 'text', start, dur, speaker, text: line,
    fontSize: 16, font: '', bold: false, italic: false, color: '#ffffff', textFx: null, ...extra,
  });
  // `grad` is a CSS background, or "__LIBBG__" + the index of a built-in background.
  const bg = (start, dur, name, grad, extra = {}) => ({ id: id(), track: 'bg', start, dur, name, grad, ...extra });
  const image = (start, dur, item, extra = {}) => ({
    id: id(), track: 'image', start, dur, name: item.name, grad: item.grad, emoji: item.emoji || '', pos: 'center', layer: 0, ...extra,
  });
  const sprite = (start, dur, name, pos, extra = {}) => ({
    id: id(), track: 'sprite', start, dur, name, pos, emoji: '', fx: null, ...extra,
  });
  const audio = (track, start, dur, name, extra = {}) => ({
    id: id(), track, start, dur, name, playMode: track === 'bgm' ? 'loop' : 'once', fadeIn: 0, fadeOut: 0, ...extra,
  });
  const fx = (start, dur, effects) => ({
    id: id(), track: 'fx', start, dur, effects: effects.map((e) => ({ t0: 0, t1: null, ...e })),
  });
  const note = (start, dur, line, color) => ({ id: id(), track: 'note', start, dur, text: line, color });

  return { id, text, bg, image, sprite, audio, fx, note };
}

// A branch option; its first change is mirrored into the older fields.
export function branch(id, name, color, label, affs = [], vars = []) {
  return {
    id, name, color, text: label, img: null, affs, vars,
    when: null, whenMode: 'and', enable: null, enableMode: 'and', target: '',
    affChar: affs.length ? affs[0].char : '', aff: affs.length ? affs[0].v : 0,
  };
}

export function region(id, start, end, branchIds) {
  return { id, start, end, branchIds, defaultChoose: null };
}

export const gate = (mode = 'normal', conds = [], extra = {}) => ({
  mode, conds, condMode: 'and', branchId: null, targetId: null, ...extra,
});

const copy = (v) => JSON.parse(JSON.stringify(v));

// Chapters cut from the timeline: each holds copies of the clips that
// overlap its span (ids and times unchanged) and of the regions that start
// in it, with their options.
export function cutChapters(clips, regions, branches, specs) {
  return specs.map((c, i) => ({
    id: c.id,
    name: c.name,
    chStart: c.start,
    chEnd: c.end,
    order: i,
    locked: false,
    clips: copy(clips.filter((k) => k.start < c.end && k.start + k.dur > c.start)),
    branchRegions: regions.filter((r) => r.start >= c.start && r.start < c.end).map((r) => ({
      id: r.id, start: r.start, end: r.end, branchIds: r.branchIds.slice(),
      branches: copy(branches.filter((b) => r.branchIds.includes(b.id))),
    })),
    graphPos: null,
    vars: c.vars || [],
    gate: c.gate || gate(),
    sceneFile: null, jumpLabel: null, callKind: null, callFrom: null, callAt: null, returnTo: null,
    callDepth: 0, shareKey: null,
  }));
}

// The editor settings a sample project opens with.
export function sampleSettings(extra = {}) {
  return {
    SPEED: 2, PX: 64, typeMs: 36, fxOn: true, vol: { voice: 80, bgm: 70, se: 80 },
    fontScale: 'medium', display: 'default', playerSize: null,
    rowH: [22, 22, 22, 22, 22, 22, 22, 22, 22], rowHTouched: false, autoPlay: 'on', ...extra,
  };
}
