/*
 * Empties a window's title directly on the X server, by replacing its title properties with zero
 * bytes over Qt's own xcb connection. Without a live xcb window the call returns and changes
 * nothing.
 */
#include "native_title.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

}  // namespace

void clearNativeTitle(QWidget& window)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    const QWindow* handle = window.windowHandle();
    // The offscreen platform answers as X11 too, with no connection.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    // The platform window is tested before winId is called, because winId would create a missing
    // one.
    if (!connection || QGuiApplication::platformName() != QLatin1String("xcb") || !handle || !handle->handle())
        return;
    const auto id = static_cast<xcb_window_t>(handle->winId());
    const xcb_atom_t netWmName = atomNamed(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8String = atomNamed(connection, "UTF8_STRING");
    if (netWmName != XCB_ATOM_NONE && utf8String != XCB_ATOM_NONE)
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8String, 8, 0, nullptr);
    // WM_NAME and STRING are predefined atoms, so this property is cleared even when the lookups
    // above failed. xcb only queues requests until the flush.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
}
