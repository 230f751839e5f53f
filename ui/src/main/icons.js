// Line drawings of the main screen's icons, as path data for the shared Icon (24 x 24 view box).

export const ICON_CHATS = 'M20 12a8 8 0 0 1-11.5 7.2L4 20.5l1.3-4.2A8 8 0 1 1 20 12z';
export const ICON_PLUS = ['M12 5v14', 'M5 12h14'];
export const ICON_GEAR = [
  'M12 6a6 6 0 1 0 0 12a6 6 0 1 0 0-12z',
  'M12 9.5a2.5 2.5 0 1 0 0 5a2.5 2.5 0 1 0 0-5z',
  'M12 2.5V6',
  'M12 18v3.5',
  'M2.5 12H6',
  'M18 12h3.5',
  'M5.3 5.3l2.5 2.5',
  'M16.2 16.2l2.5 2.5',
  'M5.3 18.7l2.5-2.5',
  'M16.2 7.8l2.5-2.5',
];
export const ICON_EXIT = ['M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4', 'M9 16l-4-4 4-4', 'M5 12h10'];
export const ICON_SEARCH = ['M11 4a7 7 0 1 0 0 14a7 7 0 1 0 0-14z', 'M20 20l-4-4'];
export const ICON_INFO = ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 11v5', 'M12 8h.01'];
