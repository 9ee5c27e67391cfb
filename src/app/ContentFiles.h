#pragma once
// The files loaders ask for, found in the application's folder: the viewer module
// (a shared library behind its C boundary) and the textbook's page files.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "render/PageImage.h"
#include "stage/ContentLoader.h"

namespace app {

// Gives freed heap pages back to the system (glibc keeps them resident otherwise);
// nothing under a sanitizer, whose allocator owns the heap.
void handBackFreedMemory();

// The platform's extension of a loadable module, with its dot.
const char* moduleExtension();

class ContentFiles : public stage::ContentSource {
public:
    // Files are found in `applicationDir`; a module reads its own definitions under `assetDir`.
    ContentFiles(std::filesystem::path applicationDir, std::filesystem::path assetDir)
        : dir_(std::move(applicationDir)), assetDir_(std::move(assetDir)) {}
    void setDirectory(std::filesystem::path dir) {
        std::lock_guard lock(mutex_);
        dir_ = std::move(dir);
    }
    stage::Result<std::unique_ptr<stage::LoadedContent>> open(const stage::LoadRequest& request,
                                                              std::stop_token stop) override;

private:
    // A preview that cannot be decoded gives why.
    stage::Result<std::shared_ptr<render::RasterImage>> decodedPreview(const std::filesystem::path& preview,
                                                                       int maxSide);

    std::mutex mutex_;
    std::filesystem::path dir_;
    const std::filesystem::path assetDir_;
    // Previews decoded before and still held by whoever shows them (the viewer keeps
    // its last pages), found again by file, size, time and limit instead of decoded
    // anew; the entries own nothing.
    std::map<std::string, std::weak_ptr<render::RasterImage>> decoded_;
    // Pages read large (the reading view), each drawn once per width.
    render::PageRecordings recordings_;
};

}  // namespace app
