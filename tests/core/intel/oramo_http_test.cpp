#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/intel/oramo_http.h"
#include "support/recording_http_client.h"
#include "support/text_fixtures.h"
#include "support/thrown.h"

namespace quorvel {
namespace {

using testing::RecordingHttpClient;
using testing::repeat;
using testing::thrownKind;
using testing::thrownStorageText;

const OramoInput& request() {
    static const OramoInput input = OramoJudgment::ranking("query", {"excerpt"}, true);
    return input;
}

const std::string kAnswer =
    R"({"model":"oramo-1.13.0","answers":{"r0":{"type":"score","score":1,"confidence":0.8,)"
    R"("probabilities":{"0":0,"1":1,"2":0,"3":0}}}})";

std::string header(const HttpRequest& sent, const std::string& name) {
    for (const auto& [key, value] : sent.headers) {
        if (key == name) return value;
    }
    return "<absent>";
}

TEST(OramoHttp, SendsOnePostWithTheBearerKeyAndValidatesTheAnswer) {
    RecordingHttpClient client;
    client.answer(200, kAnswer);
    const OramoResult result = OramoHTTP::evaluate(client, "api.example.test:8443", request(), "key-123");
    EXPECT_EQ(result.answers.at("r0").score, 1.0);

    ASSERT_EQ(client.count(), 1u);
    const HttpRequest sent = client.requests()[0];
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.url, "https://api.example.test:8443/v1/plinthos");
    EXPECT_EQ(std::string(sent.body.begin(), sent.body.end()), request().encoded());
    EXPECT_EQ(header(sent, "Content-Type"), "application/json");
    EXPECT_EQ(header(sent, "Authorization"), "Bearer key-123");
    EXPECT_EQ(sent.headers.size(), 2u);
    EXPECT_EQ(sent.maxBodyBytes, 2'097'152u);
    EXPECT_FALSE(sent.truncateBody);
    EXPECT_EQ(sent.totalTimeout, std::chrono::seconds(25));
}

TEST(OramoHttp, KeysThatAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string key;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"line break", "abc\ndef", false},
        {"tab", "abc\tdef", false},
        {"4097 characters", repeat("k", 4097), false},
        {"4096 characters", repeat("k", 4096), true},
        {"4096 multi-byte characters", repeat("鍵", 4096), true},
    };
    for (const Case& test : cases) {
        RecordingHttpClient client;
        client.answer(200, kAnswer);
        const auto kind = thrownKind([&] { (void)OramoHTTP::evaluate(client, "api.example.test", request(), test.key); });
        EXPECT_EQ(client.count(), test.sent ? 1u : 0u) << test.name;
        EXPECT_EQ(kind, test.sent ? std::nullopt : std::optional(PasteError::Kind::integrity)) << test.name;
    }
}

TEST(OramoHttp, StatusOtherThan200IsTheStorageMessageAndRedirectsAreNotFollowed) {
    for (long status : {301L, 302L, 401L, 429L, 500L}) {
        RecordingHttpClient client;
        client.answer(status, kAnswer, {{"location", "https://elsewhere.example.test/v1/plinthos"}});
        client.answer(200, kAnswer);
        EXPECT_EQ(thrownStorageText([&] { (void)OramoHTTP::evaluate(client, "api.example.test", request(), "k"); }),
                  std::string(OramoHTTP::unavailable))
            << status;
        EXPECT_EQ(client.count(), 1u) << status;
    }
}

TEST(OramoHttp, ResponseBodyLimitIsEnforcedWhileReceiving) {
    std::string largest = kAnswer;
    largest.append(2'097'152 - largest.size(), ' ');
    {
        RecordingHttpClient client;
        client.answer(200, largest);
        EXPECT_NO_THROW((void)OramoHTTP::evaluate(client, "api.example.test", request(), "k"));
    }
    {
        RecordingHttpClient client;
        client.answer(200, largest + " ");
        EXPECT_EQ(thrownKind([&] { (void)OramoHTTP::evaluate(client, "api.example.test", request(), "k"); }),
                  PasteError::Kind::integrity);
    }
}

TEST(OramoHttp, InvalidAnswerAndTransportFailure) {
    RecordingHttpClient client;
    client.answer(200, R"({"model":"other","answers":{}})");
    EXPECT_EQ(thrownKind([&] { (void)OramoHTTP::evaluate(client, "api.example.test", request(), "k"); }),
              PasteError::Kind::integrity);

    client.fail(HttpError(HttpError::Kind::timeout, "timed out"));
    try {
        (void)OramoHTTP::evaluate(client, "api.example.test", request(), "k");
        ADD_FAILURE() << "a transport failure must reach the caller";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpError::Kind::timeout);
    }
}

TEST(OramoHttp, OversizedBodyIsNeverSent) {
    OramoInput oversized = request();
    oversized.state["r0"] = repeat("x", OramoJudgment::maxRequestBytes);
    RecordingHttpClient client;
    EXPECT_EQ(thrownKind([&] { (void)OramoHTTP::evaluate(client, "api.example.test", oversized, "k"); }),
              PasteError::Kind::integrity);
    EXPECT_EQ(client.count(), 0u);
}

TEST(OramoHttp, HostSetting) {
    struct Case {
        std::string setting;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"api.example.test", "https://api.example.test/v1/plinthos"},
        {"api.example.test:443", "https://api.example.test:443/v1/plinthos"},
        {"127.0.0.1:8443", "https://127.0.0.1:8443/v1/plinthos"},
        {"[::1]:8443", "https://[::1]:8443/v1/plinthos"},
        {"[::1]", "https://[::1]/v1/plinthos"},
        {"", std::nullopt},
        {"https://api.example.test", std::nullopt},
        {"api.example.test/v2", std::nullopt},
        {"user@api.example.test", std::nullopt},
        {"api.example.test:0", std::nullopt},
        {"api.example.test:65536", std::nullopt},
        {"api.example.test:", std::nullopt},
        {"api .example.test", std::nullopt},
        {"api.example.test?x=1", std::nullopt},
        {"-api.example.test", std::nullopt},
    };
    for (const Case& test : cases) EXPECT_EQ(OramoHTTP::endpoint(test.setting), test.url) << test.setting;

    RecordingHttpClient client;
    EXPECT_EQ(thrownStorageText([&] { (void)OramoHTTP::evaluate(client, "http://x", request(), "k"); }),
              std::string(OramoHTTP::unavailable));
    EXPECT_EQ(client.count(), 0u);
}

}  // namespace
}  // namespace quorvel
