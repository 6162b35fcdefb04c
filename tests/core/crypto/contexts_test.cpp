#include <gtest/gtest.h>

#include <set>

#include "core/crypto/contexts.h"

namespace quorvel {
namespace {

using namespace CipherContext;

const std::string_view kPrefixes[] = {kItemMetadataPrefix, kItemPayloadPrefix, kBoardPrefix,  kHistoryPrefix,
                                      kReceiptPrefix,      kOutboxPrefix,      kProfileConnectionPrefix};
const std::string_view kLabels[] = {kDictionaryFile, kReplicaStateFile, kPeerRegistry, kSelfTest};

// Distinct constants are not enough: a prefix followed by an id must never equal another context either.
// A prefix has exactly one ':' (its last character) and a label none, which rules every collision out.
TEST(CipherContextTest, NoTwoContextsCanCoincide) {
    std::set<std::string_view> all;
    for (std::string_view prefix : kPrefixes) {
        EXPECT_TRUE(all.insert(prefix).second) << prefix;
        EXPECT_EQ(prefix.find(':'), prefix.size() - 1) << prefix;
    }
    for (std::string_view label : kLabels) {
        EXPECT_TRUE(all.insert(label).second) << label;
        EXPECT_EQ(label.find(':'), std::string_view::npos) << label;
    }
}

TEST(CipherContextTest, ValuesNeverChange) {
    // Stored data is sealed under these texts: this list only ever grows.
    EXPECT_EQ(withId(kItemMetadataPrefix, "ID"), "QuorvelPaste.items.meta:ID");
    EXPECT_EQ(withId(kItemPayloadPrefix, "ID"), "QuorvelPaste.items.payload:ID");
    EXPECT_EQ(withId(kBoardPrefix, "ID"), "QuorvelPaste.boards.envelope:ID");
    EXPECT_EQ(withId(kHistoryPrefix, "ID"), "QuorvelPaste.desktop_history.envelope:ID");
    EXPECT_EQ(withId(kReceiptPrefix, "ID"), "QuorvelPaste.desktop_receipts.envelope:ID");
    EXPECT_EQ(withId(kOutboxPrefix, "ID"), "QuorvelPaste.desktop_outbox.envelope:ID");
    EXPECT_EQ(withId(kProfileConnectionPrefix, "ID"), "QuorvelPaste.connection.enc:ID");
    EXPECT_EQ(kDictionaryFile, "QuorvelPaste.name-dictionary.enc");
    EXPECT_EQ(kReplicaStateFile, "QuorvelPaste.desktop-state.enc");
    EXPECT_EQ(kPeerRegistry, "QuorvelPaste.peer-registry");
    EXPECT_EQ(kSelfTest, "QuorvelPaste.keychain-check.probe");
}

}  // namespace
}  // namespace quorvel
