#pragma once
// The title bar of an empty caption. Qt puts the program's name in place of an empty title on X11;
// a song book's empty title must show as nothing.

class QWidget;

// On X11, makes the title properties (_NET_WM_NAME, WM_NAME) of window's native window empty; does
// nothing on other platforms or before the native window exists. Call it after each empty caption.
void clearNativeTitle(QWidget& window);
