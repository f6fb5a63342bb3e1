// The animations the frames must form, by rules written independently of
// the tool. 'any': a name ending in a number (before ".png") belongs to the
// stem in front of it, less one separator ('_', '-', '.', ' '); two or more
// frames of one stem form an animation in numeric order. 'underscore': as
// libGDX's packer reads an index, /(.+)_(\d+)$/, a single frame too.
// 'none': no animations.
export function splitNumber(name, rule = 'any') {
    const bare = name.replace(/\.png$/i, '');
    if (rule === 'none') return null;
    if (rule === 'underscore') {
        const m = /^(.+)_(\d+)$/.exec(bare);
        return m ? { stem: m[1], number: Number(m[2]) } : null;
    }
    const m = /^(.*?)(\d+)$/.exec(bare);
    if (!m) return null;
    const stem = m[1].replace(/[_\-. ]$/, '').replace(/\/+$/, '');
    return stem ? { stem, number: Number(m[2]) } : null;
}

// { stem: [frame names in play order] } for `names`.
export function expectedAnimations(names, rule = 'any') {
    const groups = {};
    for (const name of names) {
        const n = splitNumber(name, rule);
        if (n) (groups[n.stem] ||= []).push({ name, number: n.number });
    }
    const out = {};
    for (const [stem, list] of Object.entries(groups)) {
        if (list.length < (rule === 'underscore' ? 1 : 2)) continue;
        out[stem] = list.sort((a, b) => a.number - b.number).map((e) => e.name);
    }
    return out;
}
