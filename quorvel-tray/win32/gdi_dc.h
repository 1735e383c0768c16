/*
 * Declares dc, the GDI drawing and measuring object used both by layout through the Measurer
 * interface and by painting. It borrows the HDC and the font set, which must outlive it, and owns
 * only the pens and brushes it creates.
 */
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "app.h"
#include "layout.h"

namespace qv::tray {

// A device context plus every pen and brush made through it; they are deleted with this object.
class dc : public Measurer {
public:
    dc(HDC h, const fonts& f) : h_(h), f_(f) {}
    ~dc() override;
    // Copying is deleted because two copies would delete the same pens and brushes.
    dc(const dc&) = delete;
    dc& operator=(const dc&) = delete;

    HDC hdc() const { return h_; }
    HBRUSH brush(uint32_t rgb);
    HPEN pen(uint32_t rgb, int width);
    void roundRect(const rect& r, int radius, uint32_t fill, uint32_t border, bool withBorder);
    void ellipse(const rect& r, uint32_t fill, uint32_t penColour, bool withPen, int penWidth);
    void line(int x1, int y1, int x2, int y2, uint32_t rgb, int width);
    void text(const std::string& s, const rect& r, FontId font, uint32_t rgb, unsigned format);
    int32_t measure(const std::string& s, FontId font, int32_t width, unsigned format) override;
    int32_t textWidth(const std::string& s, FontId font);

private:
    HDC h_;
    const fonts& f_;
    std::vector<HGDIOBJ> made_;
};

}  // namespace qv::tray
