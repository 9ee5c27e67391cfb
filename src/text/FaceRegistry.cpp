#include "text/FaceRegistry.h"

#include <hb-ft.h>

#include FT_TRUETYPE_TABLES_H

#include <array>
#include <cstdio>
#include <system_error>

namespace text {

namespace {

// Every face a block may name, and the files that make it, in fallback order.
struct FaceFiles {
    std::string_view key;
    std::array<std::string_view, 2> files;  // an empty name ends the chain
};

constexpr std::array<FaceFiles, 8> faceTable{{
    {"Traditional Arabic bold", {"Scheherazade-Bold.ttf", ""}},
    {"Simplified Arabic bold", {"Harmattan-Bold.ttf", ""}},
    {"Simplified Arabic regular", {"FreeSerif.ttf", ""}},
    {"Arial bold", {"LiberationSans-Bold.ttf", "Amiri-Bold.ttf"}},
    {"Arial regular", {"LiberationSans-Regular.ttf", "Amiri-Regular.ttf"}},
    {"ALW Cool Hashimy. regular", {"FreeSerif.ttf", ""}},
    {"Miriam Fixed regular", {"FreeMono.ttf", ""}},
    {"AXtManal regular", {"NotoNaskhArabicUI-Regular.ttf", ""}},
}};

const FaceFiles* tableEntry(std::string_view key) {
    for (const auto& f : faceTable)
        if (f.key == key) return &f;
    return nullptr;
}

FtLibrary makeLibrary() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return nullptr;
    return FtLibrary(lib);
}

}  // namespace

std::string faceKey(std::string_view family, Weight w) {
    std::string key(family);
    key += w == Weight::Bold ? " bold" : " regular";
    return key;
}

std::unique_ptr<FontFile> FontFile::open(FT_Library library, const std::filesystem::path& path,
                                         std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "font file not found: " + path.string();
        return nullptr;
    }
    if (!library) {
        error = "cannot load font file " + path.string() + ": FreeType did not start";
        return nullptr;
    }
    FT_Face raw = nullptr;
    if (const FT_Error e = FT_New_Face(library, path.c_str(), 0, &raw); e != 0) {
        error = "cannot load font file " + path.string() + ": not a font FreeType can read (error " +
                std::to_string(e) + ")";
        return nullptr;
    }
    std::unique_ptr<FontFile> f(new FontFile);
    f->path_ = path;
    f->ftFace_.reset(raw);
    if (!FT_IS_SFNT(raw) || !FT_IS_SCALABLE(raw) || raw->units_per_EM == 0) {
        error = "cannot load font file " + path.string() + ": not a scalable OpenType font";
        return nullptr;
    }
    HbFace hbFace(hb_ft_face_create_referenced(raw));
    f->hbFont_.reset(hb_font_create(hbFace.get()));
    f->unitsPerEm_ = raw->units_per_EM;
    // HarfBuzz's own OpenType functions, in font units: unhinted advances, the
    // same at every size, so positions scale linearly.
    hb_font_set_scale(f->hbFont_.get(), raw->units_per_EM, raw->units_per_EM);

    // The OS/2 typographic ascender and descender: for the Latin faces it fits the
    // authored box heights better than hhea (Arial 14: 17.14 against 17.1 stored;
    // hhea gives 19.64); the Arabic files have equal values in both tables.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(raw, FT_SFNT_OS2));
    if (os2 && os2->version != 0xFFFF && os2->sTypoAscender > 0) {
        f->ascentUnits_ = os2->sTypoAscender;
        f->descentUnits_ = -os2->sTypoDescender;
    } else {
        f->ascentUnits_ = raw->ascender;
        f->descentUnits_ = -raw->descender;
    }
    return f;
}

bool FontFile::hasGlyph(char32_t c) const { return FT_Get_Char_Index(ftFace_.get(), FT_ULong(c)) != 0; }

const FontFile* Face::fileFor(char32_t c) const {
    for (const FontFile* f : files_)
        if (f->hasGlyph(c)) return f;
    return files_.front();
}

bool Face::covers(char32_t c) const {
    for (const FontFile* f : files_)
        if (f->hasGlyph(c)) return true;
    return false;
}

FaceRegistry::FaceRegistry() : library_(makeLibrary()) {
    errorSink_ = [](const std::string& m) { std::fprintf(stderr, "lesson: %s\n", m.c_str()); };
    if (!library_) report("FreeType did not start; no text can be shown");
}

FaceRegistry::~FaceRegistry() = default;

FaceRegistry& FaceRegistry::global() {
    static FaceRegistry registry;
    return registry;
}

void FaceRegistry::setFontDirectory(std::filesystem::path dir) {
    if (dir == directory_) return;
    directory_ = std::move(dir);
    // The new directory may hold what the old one lacked.
    failedFiles_.clear();
}

void FaceRegistry::setErrorSink(std::function<void(const std::string&)> sink) {
    errorSink_ = std::move(sink);
}

void FaceRegistry::report(const std::string& message) {
    if (errorSink_) errorSink_(message);
}

std::optional<const FontFile*> FaceRegistry::file(std::string_view name) {
    const std::filesystem::path path = directory_ / std::filesystem::path(name);
    if (auto it = files_.find(path); it != files_.end()) return it->second.get();
    if (failedFiles_.contains(path)) return std::nullopt;
    std::string error;
    auto loaded = FontFile::open(library_.get(), path, error);
    if (!loaded) {
        failedFiles_.insert(path);
        report(error);
        return std::nullopt;
    }
    return files_.emplace(path, std::move(loaded)).first->second.get();
}

void FaceRegistry::registerFaces(std::span<const std::string> faces) {
    for (const std::string& key : faces) {
        if (faces_.contains(key)) continue;
        const FaceFiles* entry = tableEntry(key);
        if (!entry) {
            if (unknownFaces_.insert(key).second) report("no font files for the face \"" + key + "\"");
            continue;
        }
        std::vector<const FontFile*> chain;
        bool complete = true;
        for (std::string_view name : entry->files) {
            if (name.empty()) break;
            if (auto f = file(name)) {
                chain.push_back(*f);
            } else {
                complete = false;
            }
        }
        if (complete) faces_.emplace(key, Face(std::move(chain)));
    }
}

const Face* FaceRegistry::find(std::string_view family, Weight w) const {
    auto it = faces_.find(faceKey(family, w));
    return it == faces_.end() ? nullptr : &it->second;
}

}  // namespace text
