/*
 * Encodes data as one "bvxn" block: it leaves room for the 12-byte header, runs the match parser
 * with LZVN's limits, and turns each parsed literal run and match into instructions through
 * InstructionWriter. The writer remembers the last distance, so a repeat can use the shorter
 * previous-distance form. The end instruction is appended, then the header is filled in, or
 * everything written is removed when the payload is no smaller than the data.
 */
#include "lzfse/lzvn_encoder.h"

#include <algorithm>

#include "lzfse/format.h"
#include "lzfse/match_finder.h"

namespace quorvel::lzfse::detail {
namespace {

constexpr std::uint32_t kMaxDistance = 65535;
constexpr std::size_t kHeaderSize = 12;

// Writes LZVN instructions. A match instruction carries up to 3 literals; longer runs go first as literal
// instructions, and what the first instruction cannot hold of a match follows as match-only instructions.
class InstructionWriter {
public:
    explicit InstructionWriter(Bytes& out) : out_(out) {}

    void match(const std::uint8_t* literals, std::size_t l, std::size_t m, std::uint32_t d) {
        l = leadingLiterals(literals, l);
        // The first instruction's match field is capped at 10 - 2l so its opcode cannot fall into
        // ranges decoded as other kinds: with 1 literal the field is at most 5, keeping the opcode
        // below 0x70, with 2 at most 3, below 0xA0, and with 3 at most 1, below 0xD0.
        const std::size_t first = std::min<std::size_t>(m, 10 - 2 * l);
        const unsigned ll = static_cast<unsigned>(l) << 6;
        // With no literals, a repeated distance needs no distance at all, since match-only opcodes
        // reuse it; this also avoids previous-distance opcodes below 0x40, which the decoder
        // rejects.
        if (d == previous_ && l == 0) {
            matchOnly(m);
            return;
        }
        if (d == previous_) {
            byte(ll | static_cast<unsigned>(first - 3) << 3 | 6);
            bytes(literals, l);
            matchOnly(m - first);
        } else if (d < 1536) {
            byte(ll | static_cast<unsigned>(first - 3) << 3 | (d >> 8));
            byte(d & 0xFF);
            bytes(literals, l);
            matchOnly(m - first);
        } else if (d < 16384 && m > first) {
            const std::size_t whole = std::min<std::size_t>(m, 34);
            byte(0xA0 | static_cast<unsigned>(l) << 3 | static_cast<unsigned>(whole - 3) >> 2);
            word(d << 2 | static_cast<unsigned>((whole - 3) & 3));
            bytes(literals, l);
            matchOnly(m - whole);
        } else {
            // kMaxDistance keeps d within the 16-bit word.
            byte(ll | static_cast<unsigned>(first - 3) << 3 | 7);
            word(d);
            bytes(literals, l);
            matchOnly(m - first);
        }
        previous_ = d;
    }

    // Literal instructions: up to 271 bytes each, the last one up to 15 in a single-byte opcode.
    void literalRun(const std::uint8_t* literals, std::size_t l) {
        l = leadingLiterals(literals, l);
        if (l > 0) {
            byte(0xE0 | static_cast<unsigned>(l));
            bytes(literals, l);
        }
    }

    // The decoder wants the end opcode exactly 8 bytes before the payload's end, hence the 7 zero
    // bytes.
    void end() {
        byte(0x06);
        out_.insert(out_.end(), 7, 0);
    }

private:
    // Writes all but the last 0..3 literals of a run; advances `literals` and returns how many are left.
    std::size_t leadingLiterals(const std::uint8_t*& literals, std::size_t l) {
        // For 300 literals this writes 271 and then 29 through the two-byte opcode; any run
        // entering the loop is used up, so only a run of 0..3 survives to ride in the match
        // opcode.
        while (l > 15) {
            const std::size_t n = std::min<std::size_t>(l, 271);
            byte(0xE0);
            byte(static_cast<unsigned>(n - 16));
            bytes(literals, n);
            literals += n;
            l -= n;
        }
        if (l > 3) {
            byte(0xE0 | static_cast<unsigned>(l));
            bytes(literals, l);
            literals += l;
            l = 0;
        }
        return l;
    }

    void matchOnly(std::size_t m) {
        while (m > 15) {
            const std::size_t n = std::min<std::size_t>(m, 271);
            byte(0xF0);
            byte(static_cast<unsigned>(n - 16));
            m -= n;
        }
        if (m > 0) byte(0xF0 | static_cast<unsigned>(m));
    }
    void byte(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void word(unsigned v) {
        byte(v & 0xFF);
        byte(v >> 8);
    }
    void bytes(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }

    Bytes& out_;
    std::uint32_t previous_ = 0;
};

}  // namespace

bool appendLzvnBlock(std::span<const std::uint8_t> data, Bytes& out) {
    const std::size_t start = out.size();
    out.resize(start + kHeaderSize);
    InstructionWriter writer(out);
    parse(data, MatchLimits{kMaxDistance, 16, 128},
          [&](const std::uint8_t* literals, std::size_t l, std::size_t m, std::uint32_t d) {
              if (m == 0)
                  writer.literalRun(literals, l);
              else
                  writer.match(literals, l, m, d);
          });
    writer.end();
    const std::size_t payload = out.size() - start - kHeaderSize;
    // Shrinking out back to start drops the header room and every instruction, leaving out as it
    // was.
    if (payload >= data.size()) {
        out.resize(start);
        return false;
    }
    store32(out.data() + start, kMagicLzvn);
    store32(out.data() + start + 4, static_cast<std::uint32_t>(data.size()));
    store32(out.data() + start + 8, static_cast<std::uint32_t>(payload));
    return true;
}

}  // namespace quorvel::lzfse::detail
