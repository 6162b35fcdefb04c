#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/intel/oramo_judgment.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

using testing::thrownKind;

Bytes bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

NameEntry candidate(std::string canonical) {
    NameEntry entry(std::move(canonical));
    entry.confirmed = true;
    entry.publicTerm = true;
    return entry;
}

// A name request with the options "none", "c0" and "c1".
const OramoInput& nameRequest() {
    static const OramoInput input = OramoJudgment::name("Acme", {candidate("ACME Corp"), candidate("Acme Labs")}, true);
    return input;
}

// A ranking request with the questions "r0" and "r1".
const OramoInput& rankingRequest() {
    static const OramoInput input = OramoJudgment::ranking("query", {"one", "two"}, true);
    return input;
}

std::string choiceAnswer(const std::string& fields) { return R"({"model":"oramo-1.13.0","answers":{"name":{)" + fields + "}}}"; }
const std::string kGoodChoice =
    R"("type":"choice","choice":"c0","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})";

std::string scoreAnswer(const std::string& r0) {
    return R"({"model":"oramo-1.13.0","answers":{"r0":{)" + r0 +
           R"(},"r1":{"type":"score","score":0,"confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0}}}})";
}

struct Case {
    const char* name;
    std::string body;
    bool valid;
};

void expectCases(const std::vector<Case>& cases, const OramoInput& request) {
    for (const Case& test : cases) {
        const auto kind = thrownKind([&] { (void)OramoJudgment::validate(bytes(test.body), request); });
        if (test.valid) {
            EXPECT_EQ(kind, std::nullopt) << test.name;
        } else {
            EXPECT_EQ(kind, PasteError::Kind::integrity) << test.name;
        }
    }
}

TEST(OramoAnswer, ChoiceAnswers) {
    expectCases(
        {
            {"well formed", choiceAnswer(kGoodChoice), true},
            {"unknown keys ignored", choiceAnswer(kGoodChoice + R"(,"note":"x")"), true},
            {"sum 0.995", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.5,"probabilities":{"none":0.095,"c0":0.8,"c1":0.1})"), true},
            {"sum 1.005", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.5,"probabilities":{"none":0.105,"c0":0.8,"c1":0.1})"), true},
            {"sum 0.98", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.5,"probabilities":{"none":0.08,"c0":0.8,"c1":0.1})"), false},
            {"sum 1.02", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.5,"probabilities":{"none":0.12,"c0":0.8,"c1":0.1})"), false},
            {"choice within 0.000001 of the largest",
             choiceAnswer(R"("type":"choice","choice":"none","confidence":0.5,"probabilities":{"none":0.5,"c0":0.5000005,"c1":0})"), true},
            {"choice below the largest",
             choiceAnswer(R"("type":"choice","choice":"none","confidence":0.5,"probabilities":{"none":0.5,"c0":0.500002,"c1":0})"), false},
            {"choice not an option", choiceAnswer(R"("type":"choice","choice":"c2","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"choice missing", choiceAnswer(R"("type":"choice","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"option missing from probabilities", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.9,"probabilities":{"none":0.1,"c0":0.9})"), false},
            {"extra probability key", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05,"c2":0})"), false},
            {"confidence missing", choiceAnswer(R"("type":"choice","choice":"c0","probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"confidence 1.2", choiceAnswer(R"("type":"choice","choice":"c0","confidence":1.2,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"probability 1.0000001", choiceAnswer(R"("type":"choice","choice":"c0","confidence":1,"probabilities":{"none":0,"c0":1.0000001,"c1":0})"), false},
            {"negative probability", choiceAnswer(R"("type":"choice","choice":"c0","confidence":1,"probabilities":{"none":-0.05,"c0":1,"c1":0.05})"), false},
            {"NaN probability", choiceAnswer(R"("type":"choice","choice":"c0","confidence":1,"probabilities":{"none":NaN,"c0":1,"c1":0})"), false},
            {"probability as text", choiceAnswer(R"("type":"choice","choice":"c0","confidence":1,"probabilities":{"none":"0","c0":1,"c1":0})"), false},
            {"probabilities missing", choiceAnswer(R"("type":"choice","choice":"c0","confidence":0.9)"), false},
            {"wrong type", choiceAnswer(R"("type":"score","choice":"c0","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"type missing", choiceAnswer(R"("choice":"c0","confidence":0.9,"probabilities":{"none":0.05,"c0":0.9,"c1":0.05})"), false},
            {"other model", R"({"model":"oramo-1.13.1","answers":{"name":{)" + kGoodChoice + "}}}", false},
            {"model missing", R"({"answers":{"name":{)" + kGoodChoice + "}}}", false},
            {"extra answer", R"({"model":"oramo-1.13.0","answers":{"name":{)" + kGoodChoice + R"(},"r0":{)" + kGoodChoice + "}}}", false},
            {"missing answer", R"({"model":"oramo-1.13.0","answers":{}})", false},
            {"answers missing", R"({"model":"oramo-1.13.0"})", false},
            {"not JSON", "<html>busy</html>", false},
            {"not an object", "[]", false},
        },
        nameRequest());
}

TEST(OramoAnswer, ScoreAnswers) {
    const std::string split = R"("probabilities":{"0":0,"1":0,"2":0.5,"3":0.5})";
    expectCases(
        {
            {"score 2.49 against 2.5", scoreAnswer(R"("type":"score","score":2.49,"confidence":0.7,)" + split), true},
            {"score 2.53 against 2.5", scoreAnswer(R"("type":"score","score":2.53,"confidence":0.7,)" + split), false},
            {"all on the top level", scoreAnswer(R"("type":"score","score":3,"confidence":1,"probabilities":{"0":0,"1":0,"2":0,"3":1})"), true},
            {"above the top level", scoreAnswer(R"("type":"score","score":3.01,"confidence":1,"probabilities":{"0":0,"1":0,"2":0,"3":1})"), false},
            {"below zero", scoreAnswer(R"("type":"score","score":-0.01,"confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0})"), false},
            {"score missing", scoreAnswer(R"("type":"score","confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0})"), false},
            {"level key missing", scoreAnswer(R"("type":"score","score":0,"confidence":1,"probabilities":{"0":1,"1":0,"2":0})"), false},
            {"extra level key", scoreAnswer(R"("type":"score","score":0,"confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0,"4":0})"), false},
            {"choice type for a score", scoreAnswer(R"("type":"choice","score":0,"confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0})"), false},
            {"a choice is not looked at", scoreAnswer(R"("type":"score","choice":"zz","score":0,"confidence":1,"probabilities":{"0":1,"1":0,"2":0,"3":0})"), true},
        },
        rankingRequest());
}

TEST(OramoAnswer, ValidatedResultIsTheDecodedAnswer) {
    const OramoResult result = OramoJudgment::validate(bytes(choiceAnswer(kGoodChoice)), nameRequest());
    EXPECT_EQ(result.model, "oramo-1.13.0");
    const OramoAnswer& answer = result.answers.at("name");
    EXPECT_EQ(answer.choice, "c0");
    EXPECT_DOUBLE_EQ(*answer.confidence, 0.9);
    EXPECT_DOUBLE_EQ(answer.probabilities->at("c1"), 0.05);
}

// A valid answer padded with white space to the given size.
std::string padded(std::size_t size) {
    std::string body = choiceAnswer(kGoodChoice);
    body.append(size - body.size(), ' ');
    return body;
}

TEST(OramoAnswer, BodyLimitIsTwoMebibytes) {
    EXPECT_NO_THROW((void)OramoJudgment::validate(bytes(padded(2'097'152)), nameRequest()));
    EXPECT_EQ(thrownKind([&] { (void)OramoJudgment::validate(bytes(padded(2'097'153)), nameRequest()); }),
              PasteError::Kind::integrity);
}

}  // namespace
}  // namespace quorvel
