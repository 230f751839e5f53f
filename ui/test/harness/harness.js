// Mounts single widgets, or the main screen alone, for the browser tests, with the page's own
// style sheet.
import { mount, unmount } from 'svelte';
import '../../src/app.css';
import MainScreen from '../../src/main/MainScreen.svelte';
import * as imageCodec from '../../src/main/imageCodec.js';
import { pendingKey, pendingUploads } from '../../src/main/kept.js';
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

// The main screen on its own, for what a test cannot reach through the login: the page-wide
// store of uploaded, unsent attachments is filled first (`pending`: chat id -> entry, for the
// profile's account unless `pendingOwner` names another).
let shownAccount = null;
window.mountScreen = ({ profile, pending = {}, pendingOwner = profile.account_id, keep = false }) => {
  if (current) unmount(current);
  if (!keep) pendingUploads.clear();
  shownAccount = profile.account_id;
  for (const [id, entry] of Object.entries(pending)) pendingUploads.set(pendingKey(pendingOwner, Number(id)), entry);
  current = mount(MainScreen, { target: document.getElementById('app'), props: { profile, onLoggedOut() {} } });
};

window.pendingUpload = (id, account = shownAccount) => pendingUploads.get(pendingKey(account, id)) ?? null;

// The picture codec, for the tests that drive the canvas directly.
window.imageCodec = imageCodec;
