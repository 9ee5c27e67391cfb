/*
 * Gets the system's reason for refusing a library by loading it again and turning the error code
 * into UTF-8 text. Systems other than Windows get an empty string.
 */
#include "app/LoaderError.h"

#if defined(_WIN32)
#include <windows.h>

#include <cwctype>
#endif

namespace app {

std::string loaderError(const std::filesystem::path& file) {
#if defined(_WIN32)
    // SDL's own call has spent the error code by the time it returns: ask again.
    if (const HMODULE loaded = LoadLibraryW(file.c_str())) {
        // The successful load took a reference, which is given back here.
        FreeLibrary(loaded);
        return {};
    }
    // Read before any further system call can overwrite it.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the call stores its own buffer's address in text, hence the cast;
    // LocalFree releases it.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring words = n > 0 && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    while (!words.empty() && (iswspace(words.back()) || words.back() == L'.')) words.pop_back();
    // "%1 is not a valid Win32 application": the insert is the file.
    if (const auto at = words.find(L"%1"); at != std::wstring::npos)
        words.replace(at, 2, file.filename().wstring());
    std::string out;
    if (!words.empty()) {
        // The first conversion only measures the bytes needed; the second fills the string.
        const int bytes =
            WideCharToMultiByte(CP_UTF8, 0, words.data(), int(words.size()), nullptr, 0, nullptr, nullptr);
        out.resize(std::size_t(bytes > 0 ? bytes : 0));
        if (bytes > 0)
            WideCharToMultiByte(CP_UTF8, 0, words.data(), int(words.size()), out.data(), bytes, nullptr,
                                nullptr);
        out += " ";
    }
    return out + "(Windows error " + std::to_string(code) + ")";
#else
    (void)file;
    return {};
#endif
}

}  // namespace app
