// The shell adapter comes first so that its event entry point exists before anything else runs.
import './lib/shell.js';
import { installDragRegion } from './lib/shell.js';
import { mount } from 'svelte';
import './app.css';
import { initScale, initTheme } from './lib/theme.js';
import AppRoot from './frame/AppRoot.svelte';

initTheme();
initScale();
installDragRegion();

const target = document.getElementById('app');
if (!target) {
  throw new Error('Не найден #app — проверь index.html');
}

mount(AppRoot, { target });
