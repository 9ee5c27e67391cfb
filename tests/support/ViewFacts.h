/*
 * Collects the facts that a view reports through the stage::Facts callbacks into plain fields a
 * test can read. Each callback compares the key with the few it keeps and ignores the others. An
 * object used for a second report keeps the earlier value of a key that is not reported again.
 */
#pragma once
// The textbook's reading view as it tells of itself, the way a dump shows it (its
// class stays inside the viewer module).

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Facts.h"

struct ViewFacts : stage::Facts {
    bool open = false;
    // The optional tells a page that was not reported, or was reported as null, from page 0.
    std::optional<double> page;
    std::vector<double> scroll, range, rasterSize;
    std::optional<double> zoom;
    std::optional<double> drawings;
    std::string raster;
    void number(std::string_view k, double v) override {
        if (k == "page") page = v;
        if (k == "zoom") zoom = v;
        if (k == "drawings") drawings = v;
    }
    void flag(std::string_view k, bool v) override {
        if (k == "open") open = v;
    }
    void text(std::string_view k, std::string_view v) override {
        if (k == "raster") raster = v;
    }
    // A null empties the matching field, so a value from an earlier report does not linger.
    void null(std::string_view k) override {
        if (k == "page") page.reset();
        if (k == "zoom") zoom.reset();
        if (k == "scroll") scroll.clear();
        if (k == "scrollRange") range.clear();
        if (k == "raster") raster.clear();
        if (k == "rasterSize") rasterSize.clear();
    }
    void texts(std::string_view, std::span<const std::string>) override {}
    void numbers(std::string_view k, std::span<const double> v) override {
        // The span only views the caller's numbers, so they are copied.
        if (k == "scroll") scroll.assign(v.begin(), v.end());
        if (k == "scrollRange") range.assign(v.begin(), v.end());
        if (k == "rasterSize") rasterSize.assign(v.begin(), v.end());
    }
    void fields(std::string_view, const std::map<std::string, stage::Field>&) override {}
};
