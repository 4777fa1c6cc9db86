/*
 * Builds JSON text pieces in a caller's string: fixed-decimal numbers with null for non-finite
 * values, integers, arrays of scaled numbers and quoted strings. appendString copies ASCII and
 * well-formed UTF-8 unchanged and escapes what JSON forbids raw. For a byte at or above 0x80,
 * utf8Length decides whether it starts a sequence to keep or is a byte to replace.
 */
#include "JsonText.h"

#include <cmath>
#include <cstdio>

namespace OrvixTrack {

namespace {

// Length of the UTF-8 sequence that starts at text[i], 0 when the bytes
// there are not one (overlong forms, surrogates and values beyond U+10FFFF
// included).
size_t utf8Length(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    unsigned long code = 0;
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above only
    // values beyond U+10FFFF, so they are rejected here.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // For example E0 80 80 decodes to 0, below 0x800, so it is an overlong form; ED A0 80 decodes
    // to 0xD800, a surrogate.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
        return 0;
    return length;
}

}  // namespace

void appendNumber(std::string& out, double value, int decimals)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    // "-0.00" reads as a negative zero; write it as 0.
    std::string text(buffer);
    // A text made only of '-', '0' and '.' is zero: -0.001 with 2 decimals prints "-0.00" and
    // becomes "0.00".
    if (text.find_first_not_of("-0.") == std::string::npos)
        text = decimals > 0 ? "0." + std::string(static_cast<size_t>(decimals), '0') : "0";
    out += text;
}

void appendInt(std::string& out, long long value)
{
    out += std::to_string(value);
}

void appendString(std::string& out, const std::string& text)
{
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = utf8Length(text, i)) {
            out.append(text, i, length);
            i += length;
        } else {
            // Each byte that starts no valid sequence becomes one U+FFFD escape, and scanning
            // resumes at the next byte.
            out += "\\ufffd";
            ++i;
        }
    }
    out += '"';
}

void appendNumbers(std::string& out, const float* values, int count, int decimals, double factor)
{
    out += '[';
    for (int k = 0; k < count; ++k) {
        if (k > 0)
            out += ',';
        // The factor applies before rounding: 0.5 with factor 2 and 1 decimal writes 1.0.
        appendNumber(out, factor * static_cast<double>(values[k]), decimals);
    }
    out += ']';
}

}  // namespace OrvixTrack
