#pragma once
// The start-up benchmark's end: a window that quits its program once it has been painted.

class QWidget;

// Quits the application (status 0) as soon as window has been painted once and that paint flushed.
void quitAfterFirstPaint(QWidget& window);
