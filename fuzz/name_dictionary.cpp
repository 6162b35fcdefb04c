// Replacement CSV files are chosen by the user and shared dictionaries arrive from peers: the reader,
// the decoder, the merge and the text folding must hold their contracts for any input and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/names/name_dictionary.h"
#include "core/names/replacement_csv.h"
#include "core/names/text_fold.h"
#include "core/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    const std::string text(reinterpret_cast<const char*>(data), size);

    // A decoded file writes back to bytes that decode to the same rules, or is refused as unwritable.
    try {
        const auto rules = ReplacementCSV::decode({data, size});
        try {
            if (ReplacementCSV::decode(ReplacementCSV::encode(rules)) != rules) std::abort();
        } catch (const PasteError& e) {
            if (e.kind() != PasteError::Kind::storage) std::abort();
        }
        NameDictionary dictionary;
        dictionary.importCSV({data, size});
        (void)dictionary.preview(text);
        (void)dictionary.searchIndex().predicate(text)(text);
    } catch (const PasteError&) {
    }

    // Bulk and mapped folding agree on any bytes; keys are stable.
    for (const auto mode : {TextFold::Mode::caseAndWidth, TextFold::Mode::caseWidthAndDiacritics}) {
        if (TextFold::fold(text, mode) != TextFold::MappedText(text, mode).folded()) std::abort();
    }
    if (NameDictionary::key(text) != NameDictionary::key(text)) std::abort();

    try {
        const auto received = SharedDictionary::fromJson(Json::parse(text));
        NameDictionary dictionary;
        dictionary.mergeShared(received);
        const NameDictionary once = dictionary;
        dictionary.mergeShared(received);
        if (!(dictionary == once)) std::abort();
    } catch (const Json::Error&) {
    } catch (const PasteError&) {
    }
    return 0;
}
