#include "text/FaceRegistry.h"

#include <hb-ft.h>

#include "files/ReadFile.h"
#include "text/FontHandles.h"

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <system_error>

namespace text {

namespace {

// Every face a block may name, and the files that make it, in fallback order.
struct FaceFiles {
    std::string_view key;
    std::array<std::string_view, 2> files;  // an empty name ends the chain
    Script script;
};

constexpr std::array<FaceFiles, 8> faceTable{{
    {"Traditional Arabic bold", {"Scheherazade-Bold.ttf", ""}, Script::Arabic},
    {"Simplified Arabic bold", {"Harmattan-Bold.ttf", ""}, Script::Arabic},
    {"Simplified Arabic regular", {"FreeSerif.ttf", ""}, Script::Arabic},
    {"Arial bold", {"LiberationSans-Bold.ttf", "Amiri-Bold.ttf"}, Script::Latin},
    {"Arial regular", {"LiberationSans-Regular.ttf", "Amiri-Regular.ttf"}, Script::Latin},
    {"ALW Cool Hashimy. regular", {"FreeSerif.ttf", ""}, Script::Arabic},
    {"Miriam Fixed regular", {"FreeMono.ttf", ""}, Script::Latin},
    {"AXtManal regular", {"NotoNaskhArabicUI-Regular.ttf", ""}, Script::Arabic},
}};

// What each file is: a file saved under another's name (a monospace font as the
// bold Naskh, a Latin font where Arabic is wanted) would draw the wrong text silently.
struct FileFacts {
    std::string_view file, family;
    bool bold;
    char32_t letter;  // one letter of the script the file stands for
    std::string_view script;
};

constexpr std::array<FileFacts, 9> fileTable{{
    {"Scheherazade-Bold.ttf", "Scheherazade", true, U'\u0628', "Arabic"},
    {"Harmattan-Bold.ttf", "Harmattan", true, U'\u0628', "Arabic"},
    {"FreeSerif.ttf", "FreeSerif", false, U'\u0628', "Arabic"},
    {"LiberationSans-Bold.ttf", "Liberation Sans", true, U'a', "Latin"},
    {"LiberationSans-Regular.ttf", "Liberation Sans", false, U'a', "Latin"},
    {"Amiri-Bold.ttf", "Amiri", true, U'\u0628', "Arabic"},
    {"Amiri-Regular.ttf", "Amiri", false, U'\u0628', "Arabic"},
    {"FreeMono.ttf", "FreeMono", false, U'\u0628', "Arabic"},
    {"NotoNaskhArabicUI-Regular.ttf", "Noto Naskh Arabic UI", false, U'\u0628', "Arabic"},
}};

// Fails saying why the file is not the font its name says.
stage::Result<void> isWhatItsNameSays(const FontFile& file, std::string_view name) {
    const auto facts =
        std::find_if(fileTable.begin(), fileTable.end(), [&](const FileFacts& f) { return f.file == name; });
    if (facts == fileTable.end()) return {};
    FT_Face face = ftFace(file);
    const std::string family = face->family_name ? face->family_name : "an unnamed font";
    const bool bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
    const std::string holds = family + (face->style_name ? " " + std::string(face->style_name) : "");
    if (!file.hasGlyph(facts->letter))
        return stage::Error{"font file " + files::utf8(file.path()) + " has no " +
                            std::string(facts->script) + " letters (it holds " + holds +
                            "); its texts show empty boxes"};
    if (family != facts->family || bold != facts->bold)
        return stage::Error{"font file " + files::utf8(file.path()) + " holds " + holds + ", not " +
                            std::string(facts->family) + (facts->bold ? " Bold" : " Regular") +
                            "; its texts are drawn in that font"};
    return {};
}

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

struct FaceRegistry::Library {
    FtLibrary ft;
};

namespace {

// Fails saying why a font file that FreeType opened is still unusable: a table that runs
// past the end of the file (a cut copy opens, then draws no glyphs), or glyphs that
// the character map promises and cannot be loaded.
stage::Result<void> fontIsWhole(FT_Face face, const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[12];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(path, ec);
    const auto be32 = [](const unsigned char* p) {
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    };
    if (in && !ec && std::memcmp(head, "ttcf", 4) != 0) {
        const unsigned tables = unsigned(head[4]) << 8 | head[5];
        for (unsigned i = 0; i < tables; ++i) {
            unsigned char entry[16];
            if (!in.read(reinterpret_cast<char*>(entry), sizeof entry))
                return stage::Error{"its table directory is cut short"};
            const std::uint64_t end = std::uint64_t(be32(entry + 8)) + be32(entry + 12);
            if (end > fileSize)
                return stage::Error{"its table " + std::string(reinterpret_cast<const char*>(entry), 4) +
                                    " runs past the end (" + std::to_string(end) + " of " +
                                    std::to_string(fileSize) + " bytes): the file is cut short"};
        }
    }
    // A few glyphs across the map, the last ones too, where a cut file loses them first.
    std::vector<FT_UInt> glyphs;
    FT_UInt gid = 0;
    for (FT_ULong c = FT_Get_First_Char(face, &gid); gid != 0; c = FT_Get_Next_Char(face, c, &gid))
        glyphs.push_back(gid);
    std::sort(glyphs.begin(), glyphs.end());
    for (std::size_t k = 0; k < 16 && !glyphs.empty(); ++k) {
        const FT_UInt g = glyphs[(glyphs.size() - 1) * k / 15];
        if (const FT_Error e = FT_Load_Glyph(face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING); e != 0)
            return stage::Error{"glyph " + std::to_string(g) +
                                " that its character map names cannot be loaded (error " + std::to_string(e) +
                                ")"};
    }
    return {};
}

// Either the file or a message naming it and saying what is wrong.
stage::Result<std::unique_ptr<FontFile>> openFontFile(FT_Library library, const std::filesystem::path& path) {
    // Far past any font of the lesson (the largest is some MB).
    constexpr std::uintmax_t maxFontBytes = 64u << 20;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return stage::Error{"font file not found: " + files::utf8(path)};
    if (auto size = files::checkFile(path, maxFontBytes, "font file"); !size)
        return stage::Error{size.error()};
    if (!library)
        return stage::Error{"cannot load font file " + files::utf8(path) + ": FreeType did not start"};
    auto handles = std::make_unique<FontFile::Handles>();
    FT_Face raw = nullptr;
#if defined(_WIN32)
    // FreeType opens a path as narrow text, which on Windows cannot name every folder:
    // the file is read through the wide-path helper and opened from memory.
    auto bytes = files::readFile(path, maxFontBytes, "font file");
    if (!bytes) return stage::Error{bytes.error()};
    handles->bytes = std::move(*bytes);
    if (const FT_Error e =
            FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(handles->bytes.data()),
                               FT_Long(handles->bytes.size()), 0, &raw);
        e != 0)
#else
    // Opened by path, FreeType maps the file and reads only the glyphs drawn; a copy in
    // memory held every face whole and grew the lesson by megabytes over a long session.
    if (const FT_Error e = FT_New_Face(library, path.c_str(), 0, &raw); e != 0)
#endif
        return stage::Error{"cannot load font file " + files::utf8(path) +
                            ": not a font FreeType can read (error " + std::to_string(e) + ")"};
    handles->ftFace.reset(raw);
    if (!FT_IS_SFNT(raw) || !FT_IS_SCALABLE(raw) || raw->units_per_EM == 0)
        return stage::Error{"cannot load font file " + files::utf8(path) + ": not a scalable OpenType font"};
    if (const auto sound = fontIsWhole(raw, path); !sound)
        return stage::Error{"cannot load font file " + files::utf8(path) + ": " + sound.error()};
    HbFace hbFace(hb_ft_face_create_referenced(raw));
    handles->hbFont.reset(hb_font_create(hbFace.get()));
    // HarfBuzz's own OpenType functions, in font units: unhinted advances, the
    // same at every size, so positions scale linearly.
    hb_font_set_scale(handles->hbFont.get(), raw->units_per_EM, raw->units_per_EM);
    return std::make_unique<FontFile>(path, std::move(handles));
}

}  // namespace

FontFile::FontFile(std::filesystem::path path, std::unique_ptr<Handles> handles)
    : path_(std::move(path)), handles_(std::move(handles)) {
    FT_Face raw = handles_->ftFace.get();
    unitsPerEm_ = raw->units_per_EM;
    // Line metrics the way browsers take them: the typographic values only when the
    // font asks for them (USE_TYPO_METRICS), otherwise the horizontal header's.
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(raw, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(raw, FT_SFNT_HHEA));
    constexpr unsigned useTypoMetrics = 1u << 7;
    if (os2 && os2->version != 0xFFFF && (os2->fsSelection & useTypoMetrics) && os2->sTypoAscender > 0) {
        ascentUnits_ = os2->sTypoAscender;
        descentUnits_ = -os2->sTypoDescender;
    } else if (hhea && hhea->Ascender > 0) {
        ascentUnits_ = hhea->Ascender;
        descentUnits_ = -hhea->Descender;
    } else {
        ascentUnits_ = raw->ascender;
        descentUnits_ = -raw->descender;
    }
}

FontFile::~FontFile() = default;

bool FontFile::hasGlyph(char32_t c) const { return FT_Get_Char_Index(ftFace(*this), FT_ULong(c)) != 0; }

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

FaceRegistry::FaceRegistry() : library_(std::make_unique<Library>(Library{makeLibrary()})) {
    if (!library_->ft) report("FreeType did not start; no text can be shown");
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

void FaceRegistry::report(const std::string& message) {
    (diagnostics_ ? *diagnostics_ : stage::stderrDiagnostics()).report(message);
}

std::optional<const FontFile*> FaceRegistry::file(std::string_view name) {
    // With no folder a bare name would be looked for in the working folder, which holds
    // whatever it holds: never the lesson's fonts by design.
    if (directory_.empty()) {
        if (failedFiles_.insert(std::filesystem::path(name)).second)
            report("font file " + std::string(name) +
                   " not looked for: the lesson's font folder is not known");
        return std::nullopt;
    }
    const std::filesystem::path path = directory_ / std::filesystem::path(name);
    if (auto it = files_.find(path); it != files_.end()) return it->second.get();
    if (failedFiles_.contains(path)) return std::nullopt;
    auto loaded = openFontFile(library_->ft.get(), path);
    if (!loaded) {
        failedFiles_.insert(path);
        report(loaded.error());
        return std::nullopt;
    }
    const FontFile* made = files_.emplace(path, std::move(*loaded)).first->second.get();
    // Told, and used all the same: a wrong font still shows more than none.
    if (const auto named = isWhatItsNameSays(*made, name); !named) report(named.error());
    return made;
}

void FaceRegistry::registerFaces(std::span<const std::string> faces) {
    auto& here = faces_[directory_];
    for (const std::string& key : faces) {
        if (here.contains(key)) continue;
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
        if (complete) here.emplace(key, Face(std::move(chain), entry->script));
    }
}

bool FaceRegistry::knows(std::string_view key) { return tableEntry(key) != nullptr; }

const Face* FaceRegistry::find(std::string_view family, Weight w) const {
    const auto here = faces_.find(directory_);
    if (here == faces_.end()) return nullptr;
    auto it = here->second.find(faceKey(family, w));
    return it == here->second.end() ? nullptr : &it->second;
}

}  // namespace text
