/*
 * Builds JSON text by appending to a single string, with no tree in between. Keys, values and
 * opening brackets first pass through separate(), which decides from a stack of per-container
 * flags and an after-key flag whether a comma is due. Callers must balance each begin with its end
 * and write a key before each value in an object, since nothing here checks it.
 */
#pragma once
// A small streaming JSON writer: enough for the state dump, with correct escaping.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "text/Utf8.h"

namespace app {

class Json {
public:
    Json& beginObject() { return open('{'); }
    Json& endObject() { return close('}'); }
    Json& beginArray() { return open('['); }
    Json& endArray() { return close(']'); }
    Json& key(std::string_view k) {
        separate();
        string(k);
        // The flag makes the value that follows skip its comma, so two pairs come out as
        // {"a":1,"b":2}.
        out_ += ':';
        afterKey_ = true;
        return *this;
    }
    Json& value(std::string_view s) {
        separate();
        string(s);
        return *this;
    }
    // Without this overload a string literal would pick value(bool), a standard conversion, over
    // string_view and print true.
    Json& value(const char* s) { return value(std::string_view(s)); }
    Json& value(double v) {
        separate();
        // JSON has no notation for NaN or infinity.
        if (!std::isfinite(v)) {
            out_ += "null";
            return *this;
        }
        if (v == 0) v = 0;  // no "-0"
        char buf[32];
        // Ten significant digits hide binary rounding: 0.1 + 0.2 prints as 0.3.
        std::snprintf(buf, sizeof buf, "%.10g", v);
        out_ += buf;
        return *this;
    }
    Json& value(int v) { return value(double(v)); }
    Json& value(std::uint64_t v) { return value(double(v)); }
    Json& value(bool b) {
        separate();
        out_ += b ? "true" : "false";
        return *this;
    }
    Json& null() {
        separate();
        out_ += "null";
        return *this;
    }
    const std::string& str() const { return out_; }

private:
    Json& open(char c) {
        separate();
        out_ += c;
        first_.push_back(true);
        return *this;
    }
    Json& close(char c) {
        out_ += c;
        first_.pop_back();
        return *this;
    }
    // In [1,[2]] the 1 clears the outer flag, so the inner bracket gets a comma, while the 2 finds
    // a fresh flag and gets none.
    void separate() {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        if (!first_.empty()) {
            if (!first_.back()) out_ += ',';
            first_.back() = false;
        }
    }
    // Whatever `s` holds, the output is valid UTF-8: what is not well formed is U+FFFD,
    // as text::readUtf8 reads it.
    void string(std::string_view s) {
        out_ += '"';
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const text::Utf8Char u = text::readUtf8(s.substr(i));
                if (u.valid)
                    out_.append(s, i, u.length);
                else
                    out_ += "\\ufffd";
                // Steps over the whole sequence, so its continuation bytes are not looked at
                // again.
                i += u.length;
                continue;
            }
            ++i;
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        char buf[8];
                        std::snprintf(buf, sizeof buf, "\\u%04x", c);
                        out_ += buf;
                    } else {
                        out_ += char(c);
                    }
            }
        }
        out_ += '"';
    }
    std::string out_;
    // One entry per open container, true until its first element is written.
    std::vector<bool> first_;
    bool afterKey_ = false;
};

}  // namespace app
