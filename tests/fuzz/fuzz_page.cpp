// The page-file loading path on any bytes: the size read from the opening tag, then
// the whole file read and rasterised small, as the viewer's page area does.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "render/PageImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("lesson_fuzz_page_" + std::to_string(::getpid()) + ".svg");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)render::declaredSvgSize(bytes.substr(0, 4096));
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
    (void)render::rasterisePage(file, 0, 96);
    return 0;
}
