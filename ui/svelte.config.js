// Svelte's own defaults; the file exists so the build does not guess.
export default {};
