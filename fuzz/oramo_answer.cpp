// Answers of the outside judgment service are hostile input: any body must either validate against
// the request or be refused with PasteError::integrity, and what validates must answer every question.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/intel/oramo_judgment.h"
#include "core/util/error.h"

namespace {

using namespace quorvel;

const OramoInput& nameRequest() {
    static const OramoInput input = [] {
        NameEntry candidate("Acme");
        candidate.confirmed = true;
        candidate.publicTerm = true;
        return OramoJudgment::name("ACME", {candidate, candidate}, true);
    }();
    return input;
}

const OramoInput& rankingRequest() {
    static const OramoInput input = OramoJudgment::ranking("query", {"one", "two"}, true);
    return input;
}

void check(std::span<const std::uint8_t> body, const OramoInput& request) {
    try {
        const OramoResult result = OramoJudgment::validate(body, request);
        if (result.answers.size() != request.questions.size()) std::abort();
        for (const auto& [key, question] : request.questions) {
            const OramoAnswer& answer = result.answers.at(key);
            if (answer.type != question.type || !answer.probabilities || !answer.confidence) std::abort();
        }
    } catch (const PasteError& error) {
        if (error.kind() != PasteError::Kind::integrity) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> body(data, size);
    check(body, nameRequest());
    check(body, rankingRequest());
    return 0;
}
