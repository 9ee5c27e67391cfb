/*
 * Reads all the pictures before drawing anything, so a file that cannot be read ends the call with
 * an error and no sheet is written. The first picture then sets the height of the cells, and the
 * grid is filled row by row, each label under its picture. The pictures and the items share one
 * index.
 */
#include "render/ContactSheet.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "files/ReadFile.h"
#include "render/CairoHandles.h"
#include "render/PngFile.h"

namespace render {

stage::Result<void> writeContactSheet(std::span<const SheetItem> items, const std::filesystem::path& out) {
    constexpr int columns = 4, thumbW = 480, labelH = 26, pad = 16;
    int thumbH = 360;
    std::vector<Surface> pictures;
    for (const auto& item : items) {
        Surface s = readPngFile(item.png);
        if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
            return stage::Error{files::utf8(item.png) + ": cannot be read"};
        pictures.push_back(std::move(s));
    }
    // The first picture's proportions serve for the whole grid: 1920 x 1080 gives a cell 270 high.
    // Without pictures the height stays 360, and the sheet is one empty row.
    if (!pictures.empty()) {
        const double aspect = double(cairo_image_surface_get_height(pictures[0].get())) /
                              std::max(1, cairo_image_surface_get_width(pictures[0].get()));
        thumbH = int(std::lround(thumbW * aspect));
    }
    // Rounded up, so five items in four columns take (5 + 3) / 4 = 2 rows.
    const int rows = int((items.size() + columns - 1) / columns);
    const int width = pad + columns * (thumbW + pad),
              height = pad + std::max(1, rows) * (thumbH + labelH + pad);
    Surface sheet(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    Context cr(cairo_create(sheet.get()));
    cairo_set_source_rgb(cr.get(), 0.93, 0.93, 0.95);
    cairo_paint(cr.get());
    cairo_select_font_face(cr.get(), "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr.get(), 15);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const double x = pad + double(i % columns) * (thumbW + pad);
        const std::size_t row = i / columns;
        const double y = pad + double(row) * (thumbH + labelH + pad);
        cairo_surface_t* p = pictures[i].get();
        // Scaled by its own width, so pictures of different sizes fill the same column.
        const double s = double(thumbW) / std::max(1, cairo_image_surface_get_width(p));
        cairo_save(cr.get());
        cairo_translate(cr.get(), x, y);
        cairo_scale(cr.get(), s, s);
        cairo_set_source_surface(cr.get(), p, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
        cairo_set_source_rgb(cr.get(), 0.15, 0.15, 0.2);
        // The baseline lies 18 pixels into the 26 kept for the label.
        cairo_move_to(cr.get(), x + 2, y + thumbH + 18);
        cairo_show_text(cr.get(), items[i].label.c_str());
    }
    cairo_surface_flush(sheet.get());
    if (writePngFile(sheet.get(), out) != CAIRO_STATUS_SUCCESS)
        return stage::Error{files::utf8(out) + ": cannot be written"};
    return {};
}

}  // namespace render
