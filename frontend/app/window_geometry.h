#pragma once
// The places and sizes of the window fnotica and its controls, shared with the start-up benchmark's
// bare window.

#include <QRect>

namespace notica::window {

// Places and sizes are kept in twips, 1440 to the inch: 15 to a pixel at 96 dots per inch. Qt's
// device-independent pixels are those pixels; high-density screens scale them.
constexpr int twipsPerPixel = 15;

struct TwipsRect {
    int left;
    int top;
    int width;
    int height;
};

constexpr QRect pixels(TwipsRect r)
{
    return QRect(r.left / twipsPerPixel, r.top / twipsPerPixel, r.width / twipsPerPixel, r.height / twipsPerPixel);
}

constexpr bool wholePixels(TwipsRect r)
{
    return r.left % twipsPerPixel == 0 && r.top % twipsPerPixel == 0 && r.width % twipsPerPixel == 0
           && r.height % twipsPerPixel == 0;
}

constexpr TwipsRect clientArea{0, 0, 3765, 1830};
constexpr TwipsRect sarkilarPlace{195, 225, 3390, 315};
constexpr TwipsRect txtPlace{165, 735, 3450, 360};
constexpr TwipsRect command2Place{210, 1260, 735, 390};
constexpr TwipsRect command1Place{2610, 1275, 735, 390};
static_assert(wholePixels(clientArea) && wholePixels(sarkilarPlace) && wholePixels(txtPlace)
              && wholePixels(command2Place) && wholePixels(command1Place));

}  // namespace notica::window
