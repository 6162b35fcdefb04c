/*
 * Seeds a fresh demo library through the store's own saveBoard and insert: three boards, six
 * ordinary clips from the sample table, and one more clip under protectedSampleID that carries
 * only an id, a kind, a timestamp and its text.
 */
#include "app/shell/demo_library.h"

#include <array>
#include <string>

namespace quorvel::DemoLibrary {
namespace {

struct Sample {
    const char* title;
    const char* text;
    const char* kind;
};

// Table order sets the age: sample i is 340·i seconds older than now.
constexpr std::array<Sample, 6> kSamples{{
    {"コピーした瞬間を、もう一度。", "会議で見つけた言葉も、ふと浮かんだアイデアも。\n\n必要なとき、すぐ手元に。", "text"},
    {"使い方ガイド", "https://example.com/guide", "link"},
    {"コードも、そのまま。",
     "import QtQuick\n\nItem {\n  Column {\n    Text { text: \"Hello, local.\" }\n  }\n}", "text"},
    {"セミナーのメモ", "体験から、次の行動へ。\n\n1. 小さく試す\n2. 結果を確かめる\n3. 使いながら直す", "text"},
    {"ローカルファースト", "このMacに暗号化して保存。\nボードに整理し、検索して再利用。", "text"},
    {"配色メモ", "#2459BC", "color"},
}};

// Sources repeat with i % 3, so sample 3 gets the first one again and sample 5 the third.
constexpr std::array<const char*, 3> kSources{"メモ", "Safari", "Xcode"};

// Shaped like a vendor's project key so that the store's own detection moves it into the vault; the
// filler is made up.
constexpr const char* kProtectedSampleText =
    "sk-proj-abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl";

}  // namespace

void seed(ClipStore& store, const Clock& clock) {
    store.saveBoard(Pinboard{"ideas", "アイデア", 0, 0, 0, 0, ""});
    store.saveBoard(Pinboard{"code", "コード", 1, 2, 0, 0, ""});
    store.saveBoard(Pinboard{"links", "参考リンク", 2, 1, 0, 0, ""});

    const double now = clock.nowSeconds();
    for (std::size_t i = 0; i < kSamples.size(); ++i) {
        ClipMetadata metadata;
        metadata.id = "demo-" + std::to_string(i);
        metadata.title = kSamples[i].title;
        metadata.text = kSamples[i].text;
        metadata.kind = kSamples[i].kind;
        metadata.source = kSources[i % kSources.size()];
        // Example: sample 0 at now, sample 1 at now − 340, so the protected clip at now − 300
        // sorts between them.
        metadata.timestamp = now - 340.0 * static_cast<double>(i);
        // Only sample 3 is put on a board.
        if (i == 3) metadata.boardID = "ideas";
        store.insert(metadata, ClipPayload::fromText(kSamples[i].text), false);
    }

    ClipMetadata secret;
    secret.id = protectedSampleID;
    secret.kind = "text";
    secret.timestamp = now - 300.0;
    store.insert(secret, ClipPayload::fromText(kProtectedSampleText), false);
}

}  // namespace quorvel::DemoLibrary
