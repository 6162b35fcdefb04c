/*
 * Renders each tab of IntelligenceView, and then its review sheet, against a real clip store and
 * writes screenshots to QUORVEL_SCREENSHOT_DIR. The store gets a name dictionary with a confirmed
 * entry, unconfirmed entries, imported CSV rules and a learned correction, so each tab has data to
 * draw. A stub library serves twelve clips and points the view at a live IntelligenceController.
 * Each grab is checked for its logical size and for more than a few distinct colours, which fails
 * on a blank window. The test needs a real windowing platform, because it waits for the window to
 * be exposed before grabbing it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabWidget>
#include <QWindow>

#include <memory>
#include <string>

#include "app/intel/intelligence_controller.h"
#include "app/intel/intelligence_view.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/qt_wait.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

// Serves a fixed clip list to the view; the generation stays 1, so the view never sees the items
// change, and requests to show an item in the shelf are ignored.
class ShotLibrary final : public IntelligenceLibrary {
public:
    const Items& items() const override { return items_; }
    std::uint64_t itemsGeneration() const override { return 1; }
    IntelligenceController* intelligence() const override { return controller_; }
    void showInShelf(const std::string&) override {}

    Items items_;
    IntelligenceController* controller_ = nullptr;
};

// Waits until the window is visible and exposed, then serves events for 200 more so layout and
// painting settle before the grab; a failed wait or save is recorded as a test failure, but the
// image is still returned.
QImage capture(QWidget& window, const QString& name) {
    EXPECT_TRUE(testing::waitUntil([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    testing::serveEvents(200);
    const QImage image = window.grab().toImage();
    EXPECT_TRUE(image.save(QString(QUORVEL_SCREENSHOT_DIR) + "/" + name));
    return image;
}

// Samples every fourth pixel in both directions, so an 820 × 600 grab at ratio 1 gives 205 × 150 =
// 30750 samples; an undrawn or single-fill window yields only a handful of distinct colours.
int coloursIn(const QImage& image) {
    QSet<QRgb> seen;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) seen.insert(image.pixel(x, y));
    }
    return seen.size();
}

// Builds an entry with `observations` sources named source-0, source-1, …, so an entry made with 6
// observations carries six of them.
NameEntry entry(std::string canonical, bool confirmed, bool publicTerm, int observations) {
    NameEntry e(std::move(canonical));
    e.confirmed = confirmed;
    e.publicTerm = publicTerm;
    for (int i = 0; i < observations; ++i) e.observations.push_back("source-" + std::to_string(i));
    return e;
}

TEST(IntelScreens, EachTabIsDrawn) {
    testing::qtApplication();
    // Under the offscreen platform the exposure wait would not reflect a drawn window, so the test
    // refuses to run there.
    ASSERT_NE(QGuiApplication::platformName(), "offscreen");
    testing::TempDir dir;
    ManualClock clock;
    auto keychain = std::make_shared<testing::MemoryKeychain>(std::make_shared<testing::ScriptedAuthenticator>());
    auto vault = std::make_shared<KeychainVault>(keychain);
    auto defaults = std::make_shared<MemoryDefaults>();
    auto store = std::make_shared<ClipStore>(dir.path() / "library.sqlite", Bytes(32, 7), vault, clock);

    NameDictionary dictionary;
    NameEntry cloud = entry("Example Cloud", false, true, 6);
    dictionary.entries.push_back(cloud);
    // Confirms the first entry with two aliases, so the dictionary tab shows a confirmed name next
    // to the unconfirmed ones.
    dictionary.confirm(cloud.id, "Example Cloud", {"エグザンプルクラウド", "EXCLOUD"}, true, clock);
    dictionary.entries.push_back(entry("ヴェルトレイン", false, true, 4));
    dictionary.entries.push_back(entry("Quorvel Paste", false, false, 2));
    // The CSV has a header row, a kana-to-Latin rule, a rule with an empty replacement, and a
    // value shaped like a 40-character credential, so the rules tab shows each of these cases.
    const std::string csv = "置換前,置換後\nクオーベル,Quorvel\nけす,\ntoken,ghp_" + std::string(36, 'x') + "\n";
    dictionary.importCSV(Bytes(csv.begin(), csv.end()), clock);
    // The same correction is learned from three separate sources, so it appears on the learning
    // tab with several observations.
    for (const char* source : {"s1", "s2", "s3"}) {
        dictionary.learnCorrection(ReplacementRule("Qorvel", "Quorvel"), source, clock);
    }
    store->saveNameDictionary(dictionary);
    IntelligenceController controller(store, false, vault, defaults, std::make_shared<testing::RecordingHttpClient>(),
                                       nullptr, clock);
    ShotLibrary library;
    library.controller_ = &controller;
    for (int i = 0; i < 12; ++i) {
        ClipMetadata item;
        item.id = "clip-" + std::to_string(i);
        // Clips 0, 3, 6 and 9 have an empty title, so untitled cards are drawn too.
        item.title = i % 3 == 0 ? "" : "Quorvel の設定メモ " + std::to_string(i);
        item.text = "クオーベルで履歴を検索する手順。別表記も含めて探します。 " + std::to_string(i);
        library.items_.push_back(PackedClip::make(item));
    }

    defaults->set(IntelligenceController::documentationDefault, std::string("https://docs.example.com/oramo"));
    IntelligenceView view(library);
    view.show();
    view.findChild<QLineEdit*>("canonical")->setText("Example Cloud");
    view.findChild<QPlainTextEdit*>("original")->setPlainText("エグザンプルクラウドの請求書を EXCLOUD で確認する。");
    view.findChild<QLineEdit*>("query")->setText("Quorvel");
    view.findChild<QLineEdit*>("apiKey")->setText("typed-key");
    auto* tabs = view.findChild<QTabWidget*>("tabs");
    // names[i] is indexed up to tabs->count(), so the view must have no more than these six tabs.
    const char* names[] = {"dictionary", "preview", "search", "settings", "learning", "rules"};
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        const QImage shot = capture(view, QString("intel_tab_%1_%2.png").arg(i).arg(names[i]));
        // Dividing by the device pixel ratio compares logical sizes, so the check holds on
        // high-DPI screens as well.
        EXPECT_EQ(shot.size() / shot.devicePixelRatio(), QSize(820, 600));
        EXPECT_GT(coloursIn(shot), 4) << names[i];
    }

    // The review sheet over the window.
    tabs->setCurrentIndex(2);
    // Opening the review sheet from the search tab (index 2) must set reviewing() and create a
    // dialog named reviewSheet, which is then grabbed on its own.
    view.prepareRanking();
    ASSERT_TRUE(view.reviewing());
    auto* sheet = view.findChild<QDialog*>("reviewSheet");
    ASSERT_NE(sheet, nullptr);
    const QImage review = capture(*sheet, "intel_review_sheet.png");
    EXPECT_GT(coloursIn(review), 4);
}

}  // namespace
}  // namespace quorvel
