/*
 * Checks the sync wire vocabulary. SyncMethod::all must hold exactly thirteen method names, and
 * isKnown must accept only exact, case-sensitive matches. SyncErrorCode::forFailure must pass a
 * storage error's message through as the code and turn every other failure into operation_failed.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/sync/sync_protocol.h"
#include "core/util/error.h"
#include "core/util/json.h"

namespace quorvel {
namespace {

TEST(SyncProtocolTest, ThirteenMethodsMatchedExactly) {
    const std::set<std::string_view> names(SyncMethod::all.begin(), SyncMethod::all.end());
    EXPECT_EQ(names, (std::set<std::string_view>{"ping", "summary", "pull", "search", "bodies", "preview", "payload",
                                                 "editText", "merge", "dictionary", "fingerprints", "push", "board"}));
    for (auto name : names) EXPECT_TRUE(SyncMethod::isKnown(name)) << name;
    // These near misses differ only by case, by surrounding spaces or by being empty, so isKnown
    // has to compare the whole string exactly.
    for (std::string_view other : {"", "Ping", "PULL", "edittext", "pull ", " merge", "unknown"}) {
        EXPECT_FALSE(SyncMethod::isKnown(other)) << '"' << other << '"';
    }
}

TEST(SyncProtocolTest, FailureCodes) {
    struct Case {
        std::exception_ptr error;
        std::string code;
    };
    // Only storage errors keep their text as the code, even non-ASCII text. Integrity,
    // locked-secret, keychain, JSON and plain runtime errors all become operation_failed, so the
    // path text in the last case is never returned.
    const Case cases[] = {
        {std::make_exception_ptr(PasteError::storage("vault_busy")), "vault_busy"},
        {std::make_exception_ptr(PasteError::storage("protected_item_changed")), "protected_item_changed"},
        {std::make_exception_ptr(PasteError::storage("書き込みに失敗しました")), "書き込みに失敗しました"},
        {std::make_exception_ptr(PasteError::integrity()), "operation_failed"},
        {std::make_exception_ptr(PasteError::secretLocked()), "operation_failed"},
        {std::make_exception_ptr(PasteError::keychain(-25300)), "operation_failed"},
        {std::make_exception_ptr(Json::Error("JSON key \"x\" is missing")), "operation_failed"},
        {std::make_exception_ptr(std::runtime_error("/home/user/secret path")), "operation_failed"},
    };
    for (const auto& c : cases) {
        try {
            // Each case is rethrown so that forFailure receives the error through a std::exception
            // reference, as a catch site would pass it.
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(SyncErrorCode::forFailure(e), c.code) << e.what();
        }
    }
}

}  // namespace
}  // namespace quorvel
