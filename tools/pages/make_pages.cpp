// Draws the nine textbook pages (clips page_1 ... page_9 of the definition files
// beside this source) with the lesson's own engine and writes them as vector SVG:
// OUTDIR/1.svg ... 9.svg. Run by hand after editing a page:
//
//     make_pages [--lines FILE] OUTDIR [PAGES_DIR [FONT_DIR]]
//
// --lines also lists every line of text on the pages in FILE, one a row, with its
// size and box in page units, for tools/pages/measure_reading.py to find on the
// gallery's shots.
//
// Before drawing it checks what a reader would otherwise find on the page: a
// character its face cannot draw, a line wider than its block, an area block whose
// text runs out of its box, text outside the margin frame or over other text, a
// picture whose artwork is missing.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "defs/DefinitionFile.h"
#include "render/Renderer.h"
#include "stage/Library.h"
#include "stage/Stage.h"
#include "text/BlockLayout.h"
#include "text/FaceRegistry.h"
#include "text/ParagraphLayout.h"
#include "text/TextBlock.h"

namespace fs = std::filesystem;

namespace {

constexpr int pageCount = 9;
constexpr double pageWidth = 600, pageHeight = 848;
// Layout rounding, in units of the page.
constexpr double slack = 0.5;

// Marks and blanks that shaping draws without a glyph of their own.
bool drawnWithoutGlyph(char32_t c) {
    return c == U' ' || c == 0x00A0 || (c >= 0x200B && c <= 0x200F) || c == 0x2066 || c == 0x2067 ||
           c == 0x2068 || c == 0x2069;
}

std::string hex(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

// Every fault found fails the build of the pages, the definitions reader's among them.
class Checker : public stage::Diagnostics {
public:
    explicit Checker(text::FaceRegistry& faces) : faces_(faces) {}

    void block(const std::string& where, const text::TextBlockDef& def) {
        for (const auto& p : def.paragraphs) {
            for (const auto& r : p.runs) {
                const std::string key = text::faceKey(r.format.family, r.format.weight);
                faces_.registerFaces(std::span(&key, 1));
                const text::Face* face = faces_.find(r.format.family, r.format.weight);
                if (!face) {
                    // Once: the registry has already named the font file that is missing.
                    if (missingFaces_.insert(key).second) fail("face \"" + key + "\" is not available");
                    return;
                }
                text::Paragraph one;
                one.runs.push_back(r);
                for (char32_t c : text::paragraphText(one))
                    if (!drawnWithoutGlyph(c) && !face->covers(c))
                        fail(where, "\"" + key + "\" has no glyph for " + hex(c) + " in \"" + r.text + "\"");
            }
        }
        const auto layout = text::layOutBlock(def, def.paragraphs, faces_);
        if (!layout) return;
        const double innerRight = def.width - def.insets.right;
        for (const auto& line : layout->lines) {
            const double right = line.x + line.content.measure();
            if (def.type == text::BlockType::Area &&
                (line.x < def.insets.left - slack || right > innerRight + slack))
                fail(where, "a line is " + std::to_string(int(line.content.measure())) +
                                " wide, wider than its block");
            const double bottom = line.baseline + line.content.descent + def.insets.bottom;
            if (def.type == text::BlockType::Area && bottom > def.height + slack)
                fail(where, "the text needs " + std::to_string(int(std::ceil(bottom))) +
                                " of height, its box is " + std::to_string(int(def.height)) + " high");
        }
    }

    void fail(const std::string& message) {
        std::fprintf(stderr, "make_pages: %s\n", message.c_str());
        ++failures_;
    }
    void fail(const std::string& where, const std::string& what) { fail(where + ": " + what); }
    void report(std::string_view line) override { fail(std::string(line)); }
    int failures() const { return failures_; }

private:
    text::FaceRegistry& faces_;
    std::set<std::string> missingFaces_;
    int failures_ = 0;
};

// Every picture's artwork must be in the art folder: the renderer would quietly leave it out.
void checkArtwork(const std::vector<fs::path>& files, const fs::path& artDir, Checker& check) {
    for (const auto& f : files) {
        pugi::xml_document doc;
        if (!doc.load_file(f.c_str())) continue;  // the definition reader has said why
        for (const auto& hit : doc.select_nodes("//picture[@art]")) {
            const std::string art = hit.node().attribute("art").value();
            if (!fs::exists(artDir / (art + ".svg")))
                check.fail(f.string() + ": artwork \"" + art + "\" is not in " + artDir.string());
        }
    }
}

// Cairo writes six decimals; two keep every outline within a hundredth of a unit
// (a fraction of a pixel at the viewer's largest zoom) and halve the file.
std::string compactNumbers(const std::string& svg) {
    std::string out;
    out.reserve(svg.size());
    for (std::size_t i = 0; i < svg.size();) {
        const bool starts = std::isdigit(static_cast<unsigned char>(svg[i])) &&
                            (i == 0 || !std::isalnum(static_cast<unsigned char>(svg[i - 1])));
        if (!starts) {
            out += svg[i++];
            continue;
        }
        std::size_t j = i;
        while (j < svg.size() && std::isdigit(static_cast<unsigned char>(svg[j]))) ++j;
        std::size_t k = j;
        if (k < svg.size() && svg[k] == '.')
            for (++k; k < svg.size() && std::isdigit(static_cast<unsigned char>(svg[k]));) ++k;
        if (k - j <= 3) {
            out.append(svg, i, k - i);
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.2f", std::strtod(svg.c_str() + i, nullptr));
            std::string v = buf;
            while (v.back() == '0') v.pop_back();
            if (v.back() == '.') v.pop_back();
            out += v;
        }
        i = k;
    }
    return out;
}

stage::Result<void> rewrite(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string svg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return stage::Error{path.string() + ": cannot be read back"};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << compactNumbers(svg);
    if (!out) return stage::Error{path.string() + ": cannot be written"};
    return {};
}

// A line's core band on the page: where its letters' bodies are, leaving out the
// tall marks and deep tails that neighbouring lines may share with it.
struct InkLine {
    stage::Rect band;
    std::string text;
};

void collectLines(const stage::DisplayObject& node, std::vector<InkLine>& out) {
    if (const auto* block = dynamic_cast<const text::TextBlock*>(&node)) {
        if (const text::BlockLayout* layout = block->layout()) {
            const stage::Affine m = block->globalMatrix();
            const std::string text = block->text();
            for (const auto& line : layout->lines) {
                double size = 0;
                for (const auto& r : line.content.runs) size = std::max(size, r.size);
                if (line.content.measure() <= 0) continue;
                const stage::Rect band{line.x, line.baseline - 0.55 * size, line.x + line.content.measure(),
                                       line.baseline + 0.2 * size};
                out.push_back({m.apply(band), text.substr(0, text.find('\n'))});
            }
        }
    }
    for (const auto& child : node.children()) collectLines(*child, out);
}

// Text must stay inside the margin frame and off other text.
void checkPlacement(const std::string& page, const stage::Stage& stage, Checker& check) {
    if (!stage.root()) return;
    std::vector<InkLine> lines;
    collectLines(*stage.root(), lines);
    const stage::Rect inside{18, 18, pageWidth - 18, pageHeight - 18};
    auto quoted = [](const std::string& t) { return "\"" + t.substr(0, 80) + "\""; };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& a = lines[i].band;
        if (a.x0 < inside.x0 || a.y0 < inside.y0 || a.x1 > inside.x1 || a.y1 > inside.y1)
            check.fail(page + ": " + quoted(lines[i].text) + " runs outside the margin frame");
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const auto& b = lines[j].band;
            if (lines[i].text == lines[j].text) continue;
            if (std::min(a.x1, b.x1) - std::max(a.x0, b.x0) > 0.5 &&
                std::min(a.y1, b.y1) - std::max(a.y0, b.y0) > 0.5)
                check.fail(page + ": " + quoted(lines[i].text) + " overlaps " + quoted(lines[j].text));
        }
    }
}

// Inside a map's clip a text is one of its labels.
bool inMap(const stage::DisplayObject& node) {
    for (const stage::DisplayObject* n = node.parent(); n; n = n->parent())
        if (n->className().starts_with("map")) return true;
    return false;
}

void listLines(int page, const stage::DisplayObject& node, std::ofstream& out) {
    if (const auto* block = dynamic_cast<const text::TextBlock*>(&node)) {
        const text::BlockLayout* layout = block->layout();
        const auto& paragraphs = block->definition().paragraphs;
        if (layout && !paragraphs.empty() && !paragraphs.front().runs.empty()) {
            const stage::Affine m = block->globalMatrix();
            const stage::Point o = m.apply(stage::Point{0, 0}), e = m.apply(stage::Point{1, 0});
            const double scale = std::hypot(e.x - o.x, e.y - o.y);
            const std::string& face = paragraphs.front().runs.front().format.family;
            std::string text = block->text();
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::replace(text.begin(), text.end(), '\t', ' ');
            for (const auto& line : layout->lines) {
                if (line.content.measure() <= 0 || line.content.runs.empty()) continue;
                double size = 0;
                for (const auto& r : line.content.runs) size = std::max(size, r.size);
                const stage::Color c = line.content.runs.front().color;
                const stage::Point a = m.apply(stage::Point{line.x, line.baseline - line.content.ascent});
                const stage::Point b = m.apply(
                    stage::Point{line.x + line.content.measure(), line.baseline + line.content.descent});
                const double baseline = m.apply(stage::Point{line.x, line.baseline}).y;
                char row[256];
                std::snprintf(row, sizeof row,
                              "%d\t%s\t%s\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t%.2f\t#%02x%02x%02x\t", page,
                              inMap(*block) ? "label" : "text", face.c_str(), size * scale, a.x, a.y, b.x,
                              b.y, baseline, c.r, c.g, c.b);
                std::size_t cut = std::min<std::size_t>(text.size(), 60);
                while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
                out << row << text.substr(0, cut) << "\n";
            }
        }
    }
    for (const auto& child : node.children()) listLines(page, *child, out);
}

}  // namespace

int main(int argc, char** argv) {
    std::string linesFile;
    if (argc > 2 && std::string_view(argv[1]) == "--lines") {
        linesFile = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: make_pages [--lines FILE] OUTDIR [PAGES_DIR [FONT_DIR]]\n");
        return 2;
    }
    const fs::path outDir = argv[1];
    const fs::path pagesDir = argc > 2 ? fs::path(argv[2]) : fs::path(PAGES_SOURCE_DIR);
    const fs::path fontDir = argc > 3 ? fs::path(argv[3]) : fs::path(LESSON_FONT_DIR);
    std::ofstream lines;
    if (!linesFile.empty()) {
        lines.open(linesFile, std::ios::trunc);
        if (!lines) {
            std::fprintf(stderr, "make_pages: %s cannot be written\n", linesFile.c_str());
            return 1;
        }
        lines << "page\tkind\tface\tsize\tx0\ty0\tx1\ty1\tbaseline\tcolor\ttext\n";
    }
    const fs::path artDir = pagesDir / "art";

    text::FaceRegistry faces;
    faces.setFontDirectory(fontDir);
    Checker check(faces);

    const auto files = defs::definitionFilesIn(pagesDir);
    if (files.empty()) {
        std::fprintf(stderr, "make_pages: %s: no page definitions found\n", pagesDir.c_str());
        return 1;
    }
    stage::Library library;
    defs::loadDefinitions(files, library, check, faces);
    checkArtwork(files, artDir, check);

    for (const auto& cls : library.classNames()) {
        const auto def = library.clip(cls);
        if (!def) continue;
        int n = 0;
        for (const auto& p : def->placements) {
            ++n;
            if (const auto* t = dynamic_cast<const text::TextBlockSymbol*>(p.symbol.get()))
                check.block(def->source + ": " + cls + ", content " + std::to_string(n), t->definition());
        }
    }
    if (check.failures() > 0) {
        std::fprintf(stderr, "make_pages: %d problems, no page written\n", check.failures());
        return 1;
    }

    std::error_code ec;
    fs::create_directories(outDir, ec);
    if (ec) {
        std::fprintf(stderr, "make_pages: %s: %s\n", outDir.c_str(), ec.message().c_str());
        return 1;
    }
    struct Failures : stage::Diagnostics {
        Checker& check;
        explicit Failures(Checker& c) : check(c) {}
        void report(std::string_view line) override { check.fail(std::string(line)); }
    } diagnostics(check);
    faces.setDiagnostics(&diagnostics);
    render::Renderer renderer(artDir, pageWidth, pageHeight, diagnostics);
    int written = 0;
    for (int i = 1; i <= pageCount; ++i) {
        const std::string cls = "page_" + std::to_string(i);
        stage::Stage stage(library, stage::Services{.diagnostics = &diagnostics}, pageWidth, pageHeight);
        if (!stage.start(cls)) {
            check.fail("no clip " + cls + " in " + pagesDir.string());
            continue;
        }
        const int before = check.failures();
        checkPlacement(cls, stage, check);
        if (check.failures() > before) continue;
        if (lines.is_open() && stage.root()) listLines(i, *stage.root(), lines);
        const auto path = outDir / (std::to_string(i) + ".svg");
        if (auto written = renderer.writeSvg(stage, path.string()); !written) {
            check.fail(written.error());
            continue;
        }
        if (auto done = rewrite(path); !done) {
            check.fail(done.error());
            continue;
        }
        ++written;
    }
    std::printf("make_pages: %d pages written to %s\n", written, outDir.c_str());
    return check.failures() > 0 ? 1 : 0;
}
