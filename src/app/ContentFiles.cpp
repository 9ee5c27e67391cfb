#include "app/ContentFiles.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#if defined(__linux__)
#include <elf.h>
#endif

#include "CoreAbi.h"
#include "app/LoaderError.h"
#include "files/ReadFile.h"
#include "render/PageImage.h"
#include "stage/Owned.h"
#include "stage/Stage.h"
#include "viewer/Quarnel.h"

namespace app {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LESSON_OWN_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define LESSON_OWN_ALLOCATOR 1
#endif

// Gives the worker's freed heap back to the system. Not under a sanitizer, whose allocator
// owns the heap: glibc's trim there touches arenas it never made, and a thread's exit can
// then abort in glibc's own checks.
void handBackFreedMemory() {
#if defined(__GLIBC__) && !defined(LESSON_OWN_ALLOCATOR)
    malloc_trim(0);
#endif
}

namespace {

using Module = stage::Owned<void, SDL_UnloadObject>;

// A loaded module: its code stays mapped as long as the root built from it.
class ModuleContent : public stage::LoadedContent {
public:
    ModuleContent(Module module, quarnel_create_viewer_fn create, std::string file, std::string dir)
        : module_(std::move(module)), create_(create), file_(std::move(file)), dir_(std::move(dir)) {}
    std::unique_ptr<stage::DisplayObject> build(stage::Stage& stage,
                                                const std::optional<stage::Rect>&) override {
        // A module that breaks its promise not to throw is stopped here, not in the main loop.
        // Null without a throw, it has told why itself, once: a second line would only repeat it.
        std::string why;
        try {
            return std::unique_ptr<stage::DisplayObject>(
                static_cast<stage::DisplayObject*>(create_(&stage, dir_.c_str())));
        } catch (const std::exception& e) {
            why = std::string(": ") + e.what();
        } catch (...) {
            why = ": it threw";
        }
        stage.reportOnce("module " + file_ + ": its viewer could not be built" + why);
        return nullptr;
    }

private:
    Module module_;
    quarnel_create_viewer_fn create_;
    std::string file_;
    std::string dir_;
};

// Fails saying why a module file would fault once mapped: the dynamic loader maps the
// segments an ELF header names without checking that the file holds them, and the
// first touch of a page past its end kills the process (SIGBUS).
stage::Result<void> moduleIsWhole(const std::filesystem::path& file) {
#if defined(__linux__)
    std::ifstream in(file, std::ios::binary);
    Elf64_Ehdr eh{};
    if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_phentsize != sizeof(Elf64_Phdr))
        return {};  // not for us to judge: the loader says what it is not
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) return {};
    if (eh.e_phoff + std::uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size)
        return stage::Error{"its header table is cut off"};
    in.seekg(std::streamoff(eh.e_phoff));
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph))
            return stage::Error{"its header table is cut off"};
        if (ph.p_type == PT_LOAD && ph.p_offset + ph.p_filesz > size)
            return stage::Error{"it is cut short (" + std::to_string(size) + " bytes, its code needs " +
                                std::to_string(ph.p_offset + ph.p_filesz) + ")"};
    }
#else
    (void)file;
#endif
    return {};
}

stage::Result<std::unique_ptr<stage::LoadedContent>> openModule(const std::filesystem::path& file,
                                                                const std::filesystem::path& dir) {
    const std::string name = files::utf8(file);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return stage::Error{"module " + name + " is missing or cannot be read"};
    if (const auto whole = moduleIsWhole(file); !whole)
        return stage::Error{"module " + name + " cannot be loaded: " + whole.error()};
    Module module(SDL_LoadObject(name.c_str()));
    if (!module) {
        std::string why = SDL_GetError();
        if (why.empty() || why.ends_with(": "))
            if (auto own = loaderError(file); !own.empty()) why = std::move(own);
        return stage::Error{"module " + name + " cannot be loaded: " + why};
    }
    auto version =
        reinterpret_cast<quarnel_abi_version_fn>(SDL_LoadFunction(module.get(), QUARNEL_VERSION_SYMBOL));
    auto create =
        reinterpret_cast<quarnel_create_viewer_fn>(SDL_LoadFunction(module.get(), QUARNEL_CREATE_SYMBOL));
    if (!version || !create) return stage::Error{"module " + name + " is not a viewer module"};
    if (const int v = version(); v != QUARNEL_ABI_VERSION)
        return stage::Error{"module " + name + " is built for viewer version " + std::to_string(v) +
                            ", not " + std::to_string(QUARNEL_ABI_VERSION)};
    // Its code assumes the core's class layouts: one built against other headers would
    // corrupt memory at its first touch of a node.
    auto core =
        reinterpret_cast<quarnel_core_abi_fn>(SDL_LoadFunction(module.get(), QUARNEL_CORE_ABI_SYMBOL));
    const char* stamp = core ? core() : nullptr;
    if (!stamp || std::strcmp(stamp, LESSON_CORE_ABI) != 0)
        return stage::Error{"module " + name + " was built against another version of the lesson's core (" +
                            std::string(stamp ? stamp : "unstamped").substr(0, 12) + ", not " +
                            std::string(LESSON_CORE_ABI).substr(0, 12) +
                            "): it needs rebuilding with the lesson"};
    return std::unique_ptr<stage::LoadedContent>(
        std::make_unique<ModuleContent>(std::move(module), create, name, files::utf8(dir)));
}

// Fails saying why the page `rel` (relative to `dir`) is not to be read: a link that leads out of
// its top folder (`tessaly/` for `tessaly/1.svg`), or out of `dir` for a file directly in it.
stage::Result<void> insideItsFolder(const std::filesystem::path& dir, const std::filesystem::path& rel) {
    const auto first = rel.begin();
    const std::filesystem::path folder = std::next(first) == rel.end() ? dir : dir / *first;
    std::error_code ec;
    const auto realFolder = std::filesystem::canonical(folder, ec);
    if (ec) return {};  // a missing folder is told as a missing page
    const auto real = std::filesystem::weakly_canonical(dir / rel, ec);
    if (ec) return {};
    const auto inside = real.lexically_relative(realFolder);
    if (inside.empty() || *inside.begin() == "..")
        return stage::Error{"a link takes it out of " + files::utf8(folder) + " to " + files::utf8(real)};
    return {};
}

// Fails saying why a preview is not its page at `height` pixels: a preview
// made for another page or size would show the wrong picture without a word.
stage::Result<void> previewMatches(const render::RasterImage& image, stage::Point declared, int height) {
    const int w = image.pixelWidth(), h = image.pixelHeight();
    const double expectedWidth = declared.x / declared.y * height;
    if (h == height && std::abs(w - expectedWidth) <= 1) return {};
    char buf[160];
    std::snprintf(buf, sizeof buf, "its %d x %d pixels do not match its page (%.0f x %d expected)", w, h,
                  expectedWidth, height);
    return stage::Error{buf};
}

}  // namespace

stage::Result<std::shared_ptr<render::RasterImage>> ContentFiles::decodedPreview(
    const std::filesystem::path& preview, int maxSide) {
    // A file changed since it was decoded is read again.
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(preview, ec);
    const auto time = ec ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(preview, ec);
    const std::string key = ec ? std::string()
                               : files::utf8(preview) + "|" + std::to_string(bytes) + "|" +
                                     std::to_string(time.time_since_epoch().count()) + "|" +
                                     std::to_string(maxSide);
    if (!key.empty()) {
        std::lock_guard lock(mutex_);
        if (auto it = decoded_.find(key); it != decoded_.end())
            if (auto kept = it->second.lock()) return kept;
    }
    render::PageLimits needed;
    needed.maxPixelSide = maxSide;
    auto image = render::readPreview(preview, needed);
    // As after a page's parse: libpng's buffers are handed back.
    handBackFreedMemory();
    if (!image) return stage::Error{image.error()};
    if (!key.empty()) {
        std::lock_guard lock(mutex_);
        std::erase_if(decoded_, [](const auto& e) { return e.second.expired(); });
        decoded_[key] = image.value();
    }
    return std::move(image.value());
}

const char* moduleExtension() {
#if defined(_WIN32)
    return ".dll";
#elif defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

stage::Result<std::unique_ptr<stage::LoadedContent>> ContentFiles::open(const stage::LoadRequest& request,
                                                                        std::stop_token stop) {
    const std::filesystem::path rel(request.url);
    // Only the application's own folder: no absolute paths, no way up and out.
    if (rel.is_absolute() || request.url.find("..") != std::string::npos)
        return stage::Error{"load of " + request.url + " refused: not inside the application's folder"};
    std::filesystem::path dir;
    {
        std::lock_guard lock(mutex_);
        dir = dir_;
    }
    const std::filesystem::path file = dir / rel;
    const std::string ext = rel.extension().string();
    if (request.kind == stage::LoadRequest::Kind::Module) {
        if (ext != moduleExtension() || rel.has_parent_path())
            return stage::Error{"load of " + request.url + " refused: not the viewer module"};
        return openModule(file, assetDir_);
    }
    // A page is never code, whatever its name says, and never a file a link takes out of its folder.
    if (ext == moduleExtension())
        return stage::Error{files::utf8(file) + ": refused: a page cannot be native code"};
    if (const auto inside = insideItsFolder(dir, rel); !inside)
        return stage::Error{files::utf8(file) + ": refused: " + inside.error()};
    if (ext == ".svg" && request.shown == stage::LoadRequest::Shown::Recorded) {
        auto drawing = recordings_.recording(file, request.pixelWidth, stop);
        // As after a page's parse below; and the drawings let go since are handed back with it.
        handBackFreedMemory();
        return drawing;
    }
    if (ext == ".svg") {
        // A preview made at the height asked for, when the page ships one, decodes
        // many times faster than the vector page it was made from. One that is damaged
        // or does not match its page is told, and the page is drawn from its file.
        std::string notice;
        if (request.pixelHeight > 0) {
            const auto previewRel =
                rel.parent_path() / "previews" /
                files::utf8Path(files::utf8(rel.stem()) + "-" + std::to_string(request.pixelHeight) + ".png");
            const auto preview = dir / previewRel;
            std::error_code ec;
            if (std::filesystem::is_regular_file(preview, ec)) {
                if (const auto inside = insideItsFolder(dir, previewRel); !inside)
                    return stage::Error{files::utf8(preview) + ": refused: " + inside.error()};
                // The page stays the source: a broken one is told even when its preview is fine.
                auto declared = render::checkPageFile(file);
                if (!declared) return stage::Error{declared.error()};
                // A preview is made for one size: one larger than it is shown at is not decoded.
                render::PageLimits needed;
                needed.maxPixelSide =
                    std::min(needed.maxPixelSide, std::max(request.pixelWidth, request.pixelHeight));
                if (auto image = decodedPreview(preview, needed.maxPixelSide); !image) {
                    notice = image.error();
                } else {
                    const auto matches = previewMatches(*image.value(), *declared, request.pixelHeight);
                    if (matches) return render::pageContent(std::move(image.value()));
                    notice = files::utf8(preview) + ": " + matches.error();
                }
                notice += "; the page is drawn from " + files::utf8(file.filename()) + " instead";
            }
        }
        auto page = render::rasterisePage(file, request.pixelWidth, request.pixelHeight, stop, {},
                                          request.shown == stage::LoadRequest::Shown::AtItsSize
                                              ? render::Halvings::None
                                              : render::Halvings::Made);
        // A page's parse leaves megabytes free in this worker's heap, which glibc keeps
        // for the thread unless told: without this the walk through the pages grows by
        // each worker's share.
        handBackFreedMemory();
        if (!page) return stage::Error{page.error()};
        return render::pageContent(std::move(page.value()), std::move(notice));
    }
    return stage::Error{files::utf8(file) + ": no loader reads " +
                        (ext.empty() ? "files without an extension" : ext + " files")};
}

}  // namespace app
