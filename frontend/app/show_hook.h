#pragma once
// The start-up benchmark's hook: with NOTICA_BENCH_EXIT_WHEN_SHOWN=1 in the environment, the
// program quits as soon as its window has been painted once, printing nothing.

class QWidget;

// Installs the hook on window when the variable asks for it; otherwise does nothing.
void quitAfterFirstPaintWhenAsked(QWidget& window);
