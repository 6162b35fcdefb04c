// RTF arrives in clips from any application: the reader must never crash or run away on any bytes, and
// what it reads must survive being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/text/rtf_reader.h"
#include "core/text/rtf_writer.h"
#include "core/util/bytes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quorvel;
    auto text = RtfReader::read(std::span<const std::uint8_t>(data, size));
    if (!text) return 0;
    // The writer keeps the editor's attributes only: links are dropped.
    AttributedText kept;
    std::size_t offset = 0;
    for (auto run : text->runs) {
        run.attributes.other.clear();
        kept.append(std::string_view(text->text).substr(offset, run.length), run.attributes);
        offset += run.length;
    }
    if (offset != text->text.size()) std::abort();
    auto again = RtfReader::read(asBytes(RtfWriter::write(kept)));
    if (!again || *again != kept) std::abort();
    return 0;
}
