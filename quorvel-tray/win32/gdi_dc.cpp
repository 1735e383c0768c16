/*
 * Implements the drawing wrapper: each pen and brush it creates is remembered and deleted in the
 * destructor, so callers pass them to GDI without freeing them. Shape helpers select their pen and
 * brush, draw, then restore the previous objects so the handles are no longer selected when
 * deleted. Text helpers select the requested font the same way and convert UTF-8 to UTF-16 first.
 */
#include "gdi_dc.h"

namespace qv::tray {

dc::~dc() {
    // Deletes only what brush and pen created; stock objects are never added to made_.
    for (HGDIOBJ o : made_) DeleteObject(o);
}

HBRUSH dc::brush(uint32_t rgb) {
    HBRUSH b = CreateSolidBrush(toColorRef(rgb));
    if (b) made_.push_back(b);
    return b;
}

HPEN dc::pen(uint32_t rgb, int width) {
    HPEN p = CreatePen(PS_SOLID, width, toColorRef(rgb));
    if (p) made_.push_back(p);
    return p;
}

void dc::roundRect(const rect& r, int radius, uint32_t fill, uint32_t border, bool withBorder) {
    // Without a border the stock null pen is used, so only the fill is drawn; stock objects need
    // no deleting.
    HGDIOBJ p = withBorder ? static_cast<HGDIOBJ>(pen(border, 1)) : GetStockObject(NULL_PEN);
    HGDIOBJ oldPen = SelectObject(h_, p);
    HGDIOBJ oldBrush = SelectObject(h_, brush(fill));
    // RoundRect takes the corner ellipse's width and height, hence twice the radius.
    RoundRect(h_, r.Left, r.Top, r.Right, r.Bottom, 2 * radius, 2 * radius);
    SelectObject(h_, oldBrush);
    SelectObject(h_, oldPen);
}

void dc::ellipse(const rect& r, uint32_t fill, uint32_t penColour, bool withPen, int penWidth) {
    HGDIOBJ p = withPen ? static_cast<HGDIOBJ>(pen(penColour, penWidth)) : GetStockObject(NULL_PEN);
    HGDIOBJ oldPen = SelectObject(h_, p);
    HGDIOBJ oldBrush = SelectObject(h_, brush(fill));
    Ellipse(h_, r.Left, r.Top, r.Right, r.Bottom);
    SelectObject(h_, oldBrush);
    SelectObject(h_, oldPen);
}

void dc::line(int x1, int y1, int x2, int y2, uint32_t rgb, int width) {
    HGDIOBJ old = SelectObject(h_, pen(rgb, width));
    MoveToEx(h_, x1, y1, nullptr);
    LineTo(h_, x2, y2);
    SelectObject(h_, old);
}

void dc::text(const std::string& s, const rect& r, FontId font, uint32_t rgb, unsigned format) {
    if (s.empty()) return;
    std::wstring w = u16(s);
    HGDIOBJ old = SelectObject(h_, f_.f[font]);
    SetBkMode(h_, TRANSPARENT);
    SetTextColor(h_, toColorRef(rgb));
    RECT rc{r.Left, r.Top, r.Right, r.Bottom};
    DrawTextW(h_, w.c_str(), -1, &rc, format);
    SelectObject(h_, old);
}

int32_t dc::measure(const std::string& s, FontId font, int32_t width, unsigned format) {
    if (s.empty()) return 0;
    std::wstring w = u16(s);
    HGDIOBJ old = SelectObject(h_, f_.f[font]);
    RECT rc{0, 0, width, 0};
    // With DT_CALCRECT, DrawTextW draws nothing and returns the height the text needs when laid
    // out within the given width.
    int h = DrawTextW(h_, w.c_str(), -1, &rc, format | DT_CALCRECT);
    SelectObject(h_, old);
    return h;
}

int32_t dc::textWidth(const std::string& s, FontId font) {
    if (s.empty()) return 0;
    std::wstring w = u16(s);
    HGDIOBJ old = SelectObject(h_, f_.f[font]);
    RECT rc{0, 0, 0, 0};
    DrawTextW(h_, w.c_str(), -1, &rc, DT_SINGLELINE | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(h_, old);
    // Width of one unwrapped line; DT_NOPREFIX keeps an ampersand from being read as a mnemonic
    // marker.
    return rc.right - rc.left;
}

}  // namespace qv::tray
