// The packing layouts every format is drawn under: each trim mode, padding
// with borders and extrusion, several pages, power-of-two square pages and
// rotation, and frame names without extension behind a prefix. A case an
// engine cannot draw is filtered out by its test.
export const layouts = [
    { label: 'trimmed', options: [] },
    { label: 'untrimmed', options: ['--trim', 'none'] },
    { label: 'cropped', options: ['--trim', 'crop'] },
    { label: 'padded', options: ['--padding', '2', '--border', '1', '--extrude', '1'] },
    { label: 'several pages', options: ['--max-size', '64', '--padding', '1', '--extrude', '2'] },
    { label: 'pot square', options: ['--pot', '--square', '--trim', 'none'] },
    { label: 'rotated', options: ['--rotate'] },
    { label: 'rotated several pages', options: ['--rotate', '--max-size', '64', '--padding', '1', '--extrude', '1'] },
    { label: 'renamed', options: ['--strip-extension', '--prefix', 'pack/'] },
];
