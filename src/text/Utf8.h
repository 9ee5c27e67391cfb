#pragma once
// UTF-8, read one way everywhere. What is not a Unicode scalar value in its shortest
// form (an overlong, a surrogate, past U+10FFFF, a sequence cut short, a stray
// continuation byte) reads as U+FFFD, once per maximal subpart (Unicode's recommended
// practice, also the web's): a broken byte never takes the well-formed text after it.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace text {

inline constexpr char32_t replacementCharacter = 0xFFFD;

struct Utf8Char {
    char32_t code = replacementCharacter;
    std::size_t length = 1;  // the bytes read: the sequence, or its maximal subpart
    bool valid = false;
};

// The character `s` starts with; `s` is not empty.
constexpr Utf8Char readUtf8(std::string_view s) noexcept {
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return {b, 1, true};
    std::size_t length = 0;
    // The second byte's range narrows where a wider one would be overlong, a surrogate
    // or past U+10FFFF; every later byte is any continuation byte.
    unsigned char low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return {};
    }
    char32_t code = b & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if (k >= s.size()) return {replacementCharacter, k, false};
        const auto c = static_cast<unsigned char>(s[k]);
        if (c < low || c > high) return {replacementCharacter, k, false};
        low = 0x80;
        high = 0xBF;
        code = (code << 6) | (c & 0x3Fu);
    }
    return {code, length, true};
}

// The code points of `s`.
inline void appendUtf8(std::string_view s, std::u32string& out) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = readUtf8(s.substr(i));
        out.push_back(c.code);
        i += c.length;
    }
}

inline std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    appendUtf8(s, out);
    return out;
}

// Replaces what is not well formed in `s` with U+FFFD, as the reading above does.
// True when `s` was well formed, and then left as it was.
inline bool makeValidUtf8(std::string& s) {
    std::string out;
    bool valid = true;
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char c = readUtf8(std::string_view(s).substr(i));
        if (c.valid) {
            out.append(s, i, c.length);
        } else {
            out += "\xEF\xBF\xBD";
            valid = false;
        }
        i += c.length;
    }
    if (!valid) s = std::move(out);
    return valid;
}

}  // namespace text
