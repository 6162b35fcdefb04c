/*
 * Turns code-page bytes into UTF-8 through ICU converters named "windows-N", and maps RTF
 * character set numbers to code pages. decode takes its converter from a per-thread cache, which
 * keeps failed opens as null entries so that they are not retried, and input that is all ASCII
 * skips conversion.
 */
#include "core/text/code_page.h"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <memory>

namespace quorvel::CodePage {
namespace {

struct ConverterClose {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open(int codePage) {
    UErrorCode status = U_ZERO_ERROR;
    std::string name = "windows-" + std::to_string(codePage);
    Converter converter(ucnv_open(name.c_str(), &status));
    if (U_FAILURE(status)) return nullptr;
    return converter;
}

// Converters are costly to open and not thread-safe: a few per thread, kept. Unknown code pages are
// remembered as missing too, up to a bound, so that a document cannot make the cache grow without end.
UConverter* converterFor(int codePage) {
    thread_local std::map<int, Converter> cache;
    auto found = cache.find(codePage);
    if (found != cache.end()) return found->second.get();
    // Clearing the whole cache at 64 entries bounds it; the converters still needed reopen on next
    // use.
    if (cache.size() >= 64) cache.clear();
    return cache.emplace(codePage, open(codePage)).first->second.get();
}

}  // namespace

std::string decode(int codePage, std::string_view bytes) {
    // Input of bytes all under 0x80 is returned unchanged without opening a converter.
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::string(bytes);
    UConverter* converter = converterFor(codePage);
    if (converter == nullptr) converter = converterFor(windowsLatin1);
    if (converter == nullptr) return std::string(bytes.size(), '?');
    // The cached converter keeps state from its last use, so it is reset before each conversion.
    ucnv_reset(converter);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    // On a conversion error every input byte becomes '?', keeping one character per byte.
    if (U_FAILURE(status)) return std::string(bytes.size(), '?');
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<int> forCharset(int charset) {
    static const std::map<int, int> codePages = {
        {0, 1252},   {77, 10000}, {128, 932},  {129, 949},  {134, 936},  {136, 950},  {161, 1253}, {162, 1254},
        {163, 1258}, {177, 1255}, {178, 1256}, {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}, {255, 437},
    };
    auto found = codePages.find(charset);
    // An unlisted character set gives nothing, which the reader takes to mean the document's own
    // code page.
    if (found == codePages.end()) return std::nullopt;
    return found->second;
}

}  // namespace quorvel::CodePage
