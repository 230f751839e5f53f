// Mounts single widgets for the browser tests, with the page's own style sheet.
import { mount, unmount } from 'svelte';
import '../../src/app.css';
import PopoverFixture from './PopoverFixture.svelte';
import WidgetFixture from './WidgetFixture.svelte';

let current = null;

window.mountPopover = (props) => {
  if (current) unmount(current);
  current = mount(PopoverFixture, { target: document.getElementById('app'), props });
};

window.mountWidget = (props) => {
  if (current) unmount(current);
  current = mount(WidgetFixture, { target: document.getElementById('app'), props });
};
