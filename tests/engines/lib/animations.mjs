// The animations the frames must form, by a rule written independently of
// the tool: a name ending in a number (before ".png") belongs to the stem in
// front of it, less one separator ('_', '-', '.', ' '); two or more frames of
// one stem form an animation in numeric order.
export function splitNumber(name) {
    const m = /^(.*?)(\d+)$/.exec(name.replace(/\.png$/i, ''));
    if (!m) return null;
    const stem = m[1].replace(/[_\-. ]$/, '').replace(/\/+$/, '');
    return stem ? { stem, number: Number(m[2]) } : null;
}

// { stem: [frame names in play order] } for `names`.
export function expectedAnimations(names) {
    const groups = {};
    for (const name of names) {
        const n = splitNumber(name);
        if (n) (groups[n.stem] ||= []).push({ name, number: n.number });
    }
    const out = {};
    for (const [stem, list] of Object.entries(groups)) {
        if (list.length < 2) continue;
        out[stem] = list.sort((a, b) => a.number - b.number).map((e) => e.name);
    }
    return out;
}
