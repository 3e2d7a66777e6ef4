/*
 * Reads the window list straight from the X server on a new xcb connection for each call, and
 * grabs screen areas from the root window. windows() walks the stacking order from the top, skips
 * input-only windows and those whose attributes or geometry cannot be read, converts each window's
 * frame to points through ScreenGeometry, and derives its visibility, layer, name and owner from
 * EWMH properties, asking the X-Resource extension for the process id first. grab() converts
 * points to root pixels and fills whatever lies outside the root with black.
 */
#include "CGWindowBackend.h"
#include "ScreenGeometry.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <climits>
#include <cstring>
#include <cstdlib>
#include <vector>

namespace {

// Interned once per windows() call; an atom the server cannot intern stays XCB_ATOM_NONE and then
// matches no property.
struct Atoms
{
    xcb_atom_t clientListStacking, netWmName, utf8, netWmPid, windowType, typeDock, typeDesktop,
        state, stateAbove, stateHidden;
};

xcb_atom_t intern(xcb_connection_t *c, const char *name)
{
    // One blocking round trip per atom; with only_if_exists at 0 the server makes an atom that
    // does not exist yet.
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// A property as a vector of 32-bit values.
std::vector<uint32_t> property32(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop,
                                 xcb_atom_t type)
{
    std::vector<uint32_t> out;
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 4096), nullptr);
    if (r && r->format == 32) {
        const uint32_t *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
        // The value length is in bytes; dividing by 4 gives the number of 32-bit values.
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    free(r);
    return out;
}

bool textProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type,
                  QString *text)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, prop, type, 0, 4096), nullptr);
    bool found = false;
    // Only 8-bit properties count; STRING data is read as Latin-1 and every other type as UTF-8.
    if (r && r->type != XCB_ATOM_NONE && r->format == 8) {
        const char *v = static_cast<const char *>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r);
        *text = type == XCB_ATOM_STRING ? QString::fromLatin1(v, n) : QString::fromUtf8(v, n);
        found = true;
    }
    free(r);
    return found;
}

qint64 ownerPid(xcb_connection_t *c, bool haveRes, xcb_window_t w, const Atoms &a)
{
    if (haveRes) {
        // Asks for the local process id of the client that owns w; the reply is a list of id
        // values, each made of 32-bit words.
        xcb_res_client_id_spec_t wanted{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        xcb_res_query_client_ids_reply_t *r = xcb_res_query_client_ids_reply(
            c, xcb_res_query_client_ids(c, 1, &wanted), nullptr);
        qint64 pid = 0;
        if (r) {
            for (xcb_res_client_id_value_iterator_t it =
                     xcb_res_query_client_ids_ids_iterator(r);
                 it.rem; xcb_res_client_id_value_next(&it)) {
                // Only the process-id kind was asked for, so every value is one.
                if (xcb_res_client_id_value_value_length(it.data) >= 1) {
                    pid = *xcb_res_client_id_value_value(it.data);
                    break;
                }
            }
            free(r);
        }
        // When the extension gives no positive id, the _NET_WM_PID property is read instead.
        if (pid > 0)
            return pid;
    }
    const std::vector<uint32_t> v = property32(c, w, a.netWmPid, XCB_ATOM_CARDINAL);
    // 0 means unknown; windows() then leaves the owner name empty.
    return v.empty() ? 0 : qint64(v.front());
}

} // namespace

QList<CGWindowRecord> X11WindowServerBackend::windows()
{
    QList<CGWindowRecord> out;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c)
            xcb_disconnect(c);
        return out;
    }
    xcb_screen_iterator_t sit = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps the roots iterator forward to the display's screen, as xcb_connect reported it.
    for (int i = 0; i < screenNumber && sit.rem; ++i)
        xcb_screen_next(&sit);
    const xcb_window_t root = sit.data->root;

    Atoms a;
    a.clientListStacking = intern(c, "_NET_CLIENT_LIST_STACKING");
    a.netWmName = intern(c, "_NET_WM_NAME");
    a.utf8 = intern(c, "UTF8_STRING");
    a.netWmPid = intern(c, "_NET_WM_PID");
    a.windowType = intern(c, "_NET_WM_WINDOW_TYPE");
    a.typeDock = intern(c, "_NET_WM_WINDOW_TYPE_DOCK");
    a.typeDesktop = intern(c, "_NET_WM_WINDOW_TYPE_DESKTOP");
    a.state = intern(c, "_NET_WM_STATE");
    a.stateAbove = intern(c, "_NET_WM_STATE_ABOVE");
    a.stateHidden = intern(c, "_NET_WM_STATE_HIDDEN");

    // Whether the server offers X-Resource decides whether ownerPid asks it at all.
    const xcb_query_extension_reply_t *res = xcb_get_extension_data(c, &xcb_res_id);
    const bool haveRes = res && res->present;

    // Bottom to top: the window manager's stacking list, else the root's children.
    std::vector<uint32_t> stack = property32(c, root, a.clientListStacking, XCB_ATOM_WINDOW);
    if (stack.empty()) {
        xcb_query_tree_reply_t *t = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (t) {
            const xcb_window_t *ch = xcb_query_tree_children(t);
            stack.assign(ch, ch + xcb_query_tree_children_length(t));
            free(t);
        }
    }

    // Walked in reverse so that the output runs front to back, as the backend's windows()
    // promises.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const xcb_window_t w = *it;
        xcb_get_window_attributes_reply_t *attr =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
        xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        // Input-only windows draw nothing, and a window that goes away between listing and
        // querying gives null replies; both are skipped.
        if (!attr || !geo || attr->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
            free(attr);
            free(geo);
            continue;
        }
        CGWindowRecord r;
        r.number = w;
        xcb_translate_coordinates_reply_t *tr = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
        // Translating (0, 0) into root coordinates gives the absolute position even of a
        // reparented window, whose geometry x and y are relative to its parent; the geometry
        // serves only when the translation fails.
        const int x = tr ? tr->dst_x : geo->x;
        const int y = tr ? tr->dst_y : geo->y;
        free(tr);
        // The window list speaks points from the primary screen's top left,
        // unrounded: a pick of the window reads exactly its pixels.
        r.bounds = ScreenGeometry::pointsFromPixels(QRect(x, y, geo->width, geo->height));

        const std::vector<uint32_t> states = property32(c, w, a.state, XCB_ATOM_ATOM);
        bool hidden = false, above = false;
        for (uint32_t s : states) {
            hidden = hidden || s == a.stateHidden;
            above = above || s == a.stateAbove;
        }
        // On screen means viewable (mapped along with all its ancestors) and not marked hidden by
        // the window manager.
        r.onScreen = attr->map_state == XCB_MAP_STATE_VIEWABLE && !hidden;

        // Later types in the list override earlier ones: types dock then desktop give the desktop
        // layer, INT_MIN + 20.
        r.layer = 0;
        const std::vector<uint32_t> types = property32(c, w, a.windowType, XCB_ATOM_ATOM);
        for (uint32_t t : types) {
            if (t == a.typeDesktop)
                r.layer = INT_MIN + 20;
            else if (t == a.typeDock)
                r.layer = 20;
        }
        // The above state raises only a normal window; a dock stays at 20.
        if (r.layer == 0 && above)
            r.layer = 3;
        // Override-redirect outranks every window type.
        if (attr->override_redirect)
            r.layer = 101;

        QString name;
        // The EWMH UTF-8 name first, then WM_NAME as STRING, then WM_NAME stored as UTF-8; the
        // first one found wins, even when empty.
        if (textProperty(c, w, a.netWmName, a.utf8, &name)
            || textProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, &name)
            || textProperty(c, w, XCB_ATOM_WM_NAME, a.utf8, &name)) {
            r.hasName = true;
            r.name = name;
        }
        r.ownerPID = ownerPid(c, haveRes, w, a);
        if (r.ownerPID > 0)
            r.ownerName = QFileInfo(executablePath(r.ownerPID)).fileName();
        free(attr);
        free(geo);
        out << r;
    }
    xcb_disconnect(c);
    return out;
}

QImage X11WindowServerBackend::grab(const QRect &area)
{
    // Read from the root in X pixels: the image has the screen's own
    // resolution, whatever Qt's scale factor, and any screen's place.
    const QRect pixels = ScreenGeometry::pixelsFromPoints(QRectF(area));
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    QImage image;
    if (c && !xcb_connection_has_error(c)) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // Only the first screen's root is read, and the requested pixels are clipped to it.
        const QRect rootRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        const QRect r = pixels.intersected(rootRect);
        // An area wholly outside the root sends no request and ends as a null image.
        xcb_get_image_reply_t *img = r.isEmpty() ? nullptr
            : xcb_get_image_reply(c,
                                  xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(r.x()),
                                                int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()),
                                                ~0u),
                                  nullptr);
        // The length check makes sure the rows are packed at 4 bytes a pixel before copying; for
        // example, 100x50 needs at least 20000 bytes.
        if (img && img->depth >= 24 && xcb_get_image_data_length(img) >= r.width() * r.height() * 4) {
            // The image keeps the requested size, and the part outside the root stays black.
            // Example: pixels at x -10 with width 100 clip to x 0 with width 90, copied from
            // column 10.
            image = QImage(pixels.size(), QImage::Format_RGB32);
            image.fill(Qt::black);
            const QImage part(xcb_get_image_data(img), r.width(), r.height(), r.width() * 4,
                              QImage::Format_RGB32);
            for (int y = 0; y < r.height(); ++y)
                memcpy(image.scanLine(y + r.y() - pixels.y()) + (r.x() - pixels.x()) * 4, part.constScanLine(y),
                       size_t(r.width()) * 4);
        }
        free(img);
    }
    if (c)
        xcb_disconnect(c);
    return image;
}

QString X11WindowServerBackend::executablePath(qint64 pid)
{
    if (pid <= 0)
        return QString();
    // The process's /proc exe link; empty when the process is gone or the link cannot be read.
    return QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid));
}
