// Development pre-fill of the login form, fixed when the page is built: set
// VITE_DEV_PREFILL_LOGIN / VITE_DEV_PREFILL_PASSWORD in the build's environment. A normal build
// leaves both empty.
export const devPrefillLogin = import.meta.env.VITE_DEV_PREFILL_LOGIN ?? '';
export const devPrefillPassword = import.meta.env.VITE_DEV_PREFILL_PASSWORD ?? '';
