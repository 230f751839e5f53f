// Line drawings of the main screen's icons, as path data for the shared Icon (24 x 24 view box).

export const ICON_CHATS = 'M20 12a8 8 0 0 1-11.5 7.2L4 20.5l1.3-4.2A8 8 0 1 1 20 12z';
export const ICON_PLUS = ['M12 5v14', 'M5 12h14'];
export const ICON_GEAR = [
  'M18.7 9.9L21.4 10.4L21.4 13.6L18.7 14.1L18.2 15.3L19.8 17.5L17.5 19.8L15.3 18.2L14.1 18.7L13.6 21.4' +
    'L10.4 21.4L9.9 18.7L8.7 18.2L6.5 19.8L4.2 17.5L5.8 15.3L5.3 14.1L2.6 13.6L2.6 10.4L5.3 9.9L5.8 8.7' +
    'L4.2 6.5L6.5 4.2L8.7 5.8L9.9 5.3L10.4 2.6L13.6 2.6L14.1 5.3L15.3 5.8L17.5 4.2L19.8 6.5L18.2 8.7Z',
  'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6z',
];
export const ICON_EXIT = ['M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4', 'M9 16l-4-4 4-4', 'M5 12h10'];
export const ICON_SEARCH = ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M20 20l-4-4'];

// The side panels.
export const ICON_PEOPLE = [
  'M9 4a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7z',
  'M2.5 20v-1a5 5 0 0 1 5-5h3a5 5 0 0 1 5 5v1',
  'M16 4.3a3.5 3.5 0 0 1 0 6.4',
  'M18.5 14.2a5 5 0 0 1 3 4.8v1',
];
export const ICON_DOCUMENT = ['M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5', 'M9 13h6', 'M9 17h6'];
export const ICON_MICROPHONE = ['M12 3a3 3 0 0 0-3 3v6a3 3 0 0 0 6 0V6a3 3 0 0 0-3-3z', 'M5.5 11a6.5 6.5 0 0 0 13 0', 'M12 17.5V21'];
export const ICON_NOTE = ['M9 18V5l11-2v13', 'M6 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6z', 'M17 13a3 3 0 1 0 0 6a3 3 0 1 0 0-6z'];

// The chat view and its messages.
export const ICON_ARROW_DOWN = ['M12 5v14', 'M6 13l6 6 6-6'];
export const ICON_DOTS_VERTICAL = ['M12 5.5v.01', 'M12 12v.01', 'M12 18.5v.01'];
export const ICON_SMILEY = ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M8.5 14.5a4.5 4.5 0 0 0 7 0', 'M9 9.5v.01', 'M15 9.5v.01'];
export const ICON_REPLY = ['M10 8L5 12.5 10 17', 'M5 12.5h9a5 5 0 0 1 5 5V19'];
export const ICON_COPY = ['M9 9h10v11H9z', 'M15 9V5a1 1 0 0 0-1-1H6a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3'];
export const ICON_TRASH = ['M4 7h16', 'M10 11v6', 'M14 11v6', 'M6 7l1 13h10l1-13', 'M9 7V4h6v3'];
export const ICON_CHECK = 'M5 12.5l4.5 4.5L19 7.5';
export const ICON_CHECK_DOUBLE = ['M2 12.5l4.5 4.5L16 7.5', 'M11.5 16l1 1L22 7.5'];
export const ICON_CROSS = ['M6 6l12 12', 'M18 6L6 18'];

// The composer.
export const ICON_PAPERCLIP = 'M20 11.5l-8 8a5 5 0 0 1-7-7l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7L9.7 17.2a1.7 1.7 0 0 1-2.4-2.4L15 7';
export const ICON_PAPER_PLANE = ['M21 3L10 14', 'M21 3l-7 18-4-7-7-4z'];
export const ICON_PHOTO = ['M4 5h16v14H4z', 'M4 16l5-5 4 4 2-2 5 5', 'M15.5 8.5v.01'];
export const ICON_AUDIO = ['M9 18V5l11-2v13', 'M6 15a3 3 0 1 0 0 6a3 3 0 1 0 0-6z', 'M17 13a3 3 0 1 0 0 6a3 3 0 1 0 0-6z'];
export const ICON_FILE = ['M14 3H6v18h12V7z', 'M14 3v4h4'];
export const ICON_ROUND_VIDEO = ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M10 8.5v7l6-3.5z'];

// Attachments and the lightbox.
export const ICON_DOWNLOAD = ['M12 4v11', 'M7 10.5l5 5 5-5', 'M5 20h14'];
export const ICON_GO_TO = ['M19 12H5', 'M11 6l-6 6 6 6'];
