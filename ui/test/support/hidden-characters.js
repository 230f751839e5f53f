// The characters that show nothing of their own and change how a file name around them reads,
// each with its name, and the places in a name the tests put them: shared by the page's node and
// browser tests of what a name may show.

export const HIDDEN_CHARACTERS = [
  ['U+061C arabic letter mark', '\u061c'],
  ['U+200E left-to-right mark', '\u200e'],
  ['U+200F right-to-left mark', '\u200f'],
  ['U+202A left-to-right embedding', '\u202a'],
  ['U+202B right-to-left embedding', '\u202b'],
  ['U+202C pop directional formatting', '\u202c'],
  ['U+202D left-to-right override', '\u202d'],
  ['U+202E right-to-left override', '\u202e'],
  ['U+2066 left-to-right isolate', '\u2066'],
  ['U+2067 right-to-left isolate', '\u2067'],
  ['U+2068 first strong isolate', '\u2068'],
  ['U+2069 pop directional isolate', '\u2069'],
  ['U+200B zero-width space', '\u200b'],
  ['U+200C zero-width non-joiner', '\u200c'],
  ['U+200D zero-width joiner', '\u200d'],
  ['U+2060 word joiner', '\u2060'],
  ['U+2064 invisible plus', '\u2064'],
  ['U+FEFF zero-width no-break space', '\ufeff'],
  ['U+00AD soft hyphen', '\u00ad'],
  ['U+180E mongolian vowel separator', '\u180e'],
  ['U+E0065 tag latin small letter e', '\u{e0065}'],
  ['U+E0001 language tag', '\u{e0001}'],
];

/**
 * For each character: [what, the name holding it, the name once it is gone ("" for none)], alone,
 * at the start and before the extension of "счёт.pdf".
 */
export const HIDDEN_NAME_CASES = HIDDEN_CHARACTERS.flatMap(([what, c]) => [
  [`${what} alone`, c, ''],
  [`${what} at the start`, `${c}счёт.pdf`, 'счёт.pdf'],
  [`${what} before the extension`, `счёт${c}.pdf`, 'счёт.pdf'],
]);
