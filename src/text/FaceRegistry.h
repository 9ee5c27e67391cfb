#pragma once
// The faces a block may be drawn with: only the application's own font files,
// each loaded once and shared by every face that uses it.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "stage/Canvas.h"
#include "stage/Result.h"
#include "stage/Services.h"
#include "text/Format.h"

namespace text {

// One font file, opened once: the shaper and the painter both use it. Its
// FreeType and HarfBuzz handles are for the text and render layers only
// (text/FontHandles.h).
class FontFile : public stage::FontHandle {
public:
    struct Handles;
    FontFile(std::filesystem::path path, std::unique_ptr<Handles> handles);
    ~FontFile() override;

    bool hasGlyph(char32_t c) const;
    const std::filesystem::path& path() const { return path_; }
    const Handles& handles() const { return *handles_; }

    double unitsPerEm() const { return unitsPerEm_; }
    // Line metrics in pixels at `size` pixels per em; descent is positive.
    double ascent(double size) const { return ascentUnits_ * size / unitsPerEm_; }
    double descent(double size) const { return descentUnits_ * size / unitsPerEm_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<Handles> handles_;
    double unitsPerEm_ = 1000;
    double ascentUnits_ = 0;
    double descentUnits_ = 0;
};

// Which writing a face was made for. A text with no letters of its own (a number
// option) takes its digits' shapes from it.
enum class Script { Latin, Arabic };

// A face: a chain of files, the first one for Latin and line metrics, later ones
// for the characters the first lacks. The registry owns the files.
class Face {
public:
    explicit Face(std::vector<const FontFile*> files, Script script = Script::Latin)
        : files_(std::move(files)), script_(script) {}

    Script script() const { return script_; }

    std::span<const FontFile* const> files() const { return files_; }
    // Metrics of the chain's first file, in pixels at `size`.
    double ascent(double size) const { return files_.front()->ascent(size); }
    double descent(double size) const { return files_.front()->descent(size); }
    // The first file that has a glyph for `c`, else the first file.
    const FontFile* fileFor(char32_t c) const;
    bool covers(char32_t c) const;

private:
    std::vector<const FontFile*> files_;
    Script script_;
};

class FaceRegistry {
public:
    FaceRegistry();
    ~FaceRegistry();
    FaceRegistry(const FaceRegistry&) = delete;
    FaceRegistry& operator=(const FaceRegistry&) = delete;

    // The program's registry: registration by any owner serves every block.
    static FaceRegistry& global();

    // Where the font files are (assets/fonts); until it is set no font is read. Faces are registered and
    // found per directory, so another install in the same process (a test, the gallery) gets its own files
    // and faults; what was loaded before stays, for the blocks that use it.
    void setFontDirectory(std::filesystem::path dir);
    // Face keys as faceKey() spells them. Registering again changes nothing; a
    // file that cannot be loaded is reported once and its faces stay unavailable.
    void registerFaces(std::span<const std::string> faces);
    // Whether `key` is one of the faces the lesson ships.
    static bool knows(std::string_view key);
    // nullptr until registered, or when one of the face's files failed to load.
    const Face* find(std::string_view family, Weight w) const;
    // Where a missing or broken font file is reported; standard error until set.
    // The diagnostics must outlive their use here.
    void setDiagnostics(stage::Diagnostics* diagnostics) { diagnostics_ = diagnostics; }

private:
    struct Library;
    std::optional<const FontFile*> file(std::string_view name);
    void report(const std::string& message);

    std::unique_ptr<Library> library_;  // first member: the files below need it until they go
    std::filesystem::path directory_;
    std::map<std::filesystem::path, std::unique_ptr<FontFile>> files_;
    std::set<std::filesystem::path> failedFiles_;
    std::set<std::string, std::less<>> unknownFaces_;
    std::map<std::filesystem::path, std::map<std::string, Face, std::less<>>> faces_;  // per directory
    stage::Diagnostics* diagnostics_ = nullptr;
};

}  // namespace text
