/*
 * A gtest fixture for the clip windows: it opens a ClipStore in a temporary folder and fills
 * ClipWindowServices with hooks that answer from the fixture's own fields and record every
 * request. Tests set privacy_, client_ or reloadError_ to steer what the windows see. They then
 * read calls_, statuses_ and errors_ to check what the windows asked for. add and addText put
 * clips into the store and hand them back as the store lists them.
 */
#pragma once
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/editor/window_services.h"
#include "core/store/clip_store.h"
#include "core/util/digest.h"
#include "core/vault/keychain_vault.h"
#include "platform/qt_image_codec.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// A fresh library and the delegate's hooks, each recording what the windows asked of it.
class WindowTest : public ::testing::Test {
protected:
    // The Qt application has to exist before any Qt object that the windows or the codec create.
    WindowTest() {
        qtApplication();
        auto keychain = std::make_shared<MemoryKeychain>(std::make_shared<ScriptedAuthenticator>());
        // dir_ is declared first, so the temporary folder exists before the library file is opened
        // inside it; each fixture gets a fresh random 32-byte key.
        store_ = std::make_shared<ClipStore>(dir_ / "library.sqlite", Digest::randomBytes(32),
                                             std::make_shared<KeychainVault>(keychain));
        // The hooks capture this, so they read the fields as they stand when called; setting
        // privacy_ or client_ after construction still takes effect.
        services_.library = [this] { return store_; };
        services_.codec = std::make_shared<QtImageCodec>();
        services_.isPrivacyMode = [this] { return privacy_; };
        services_.isClient = [this] { return client_; };
        // The reload is recorded before throwing, so a failing reload still shows in calls_; the
        // stored error is copied into the throw and stays set for later reloads.
        services_.reload = [this] {
            calls_.push_back("reload");
            if (reloadError_) throw *reloadError_;
        };
        services_.setStatus = [this](const QString& text) { statuses_.push_back(text); };
        services_.setError = [this](const QString& text) { errors_.push_back(text); };
        services_.learnCorrection = [this](const std::string& before, const std::string& after, const std::string& id) {
            calls_.push_back("learn " + before + " -> " + after + " @" + id);
        };
        services_.revealClip = [this](const std::string& id, const std::optional<std::string>& board) {
            // A reveal without a board is recorded as on history, so tests can tell calls with and
            // without a board apart by their text.
            calls_.push_back("reveal " + id + " on " + board.value_or("history"));
        };
        services_.selectClip = [this](const std::string& id) { calls_.push_back("select " + id); };
        services_.showShelf = [this] { calls_.push_back("shelf"); };
    }

    // Stores a clip and answers its metadata as the library lists it.
    ClipMetadata add(ClipMetadata meta, const std::optional<ClipPayload>& payload, bool secret = false) {
        // The insert must succeed; the clip is then looked up by id in the store's listing, so the
        // caller works with the record as the store returns it.
        EXPECT_TRUE(store_->insert(meta, payload, secret));
        for (const auto& listed : store_->list(true)) {
            if (listed.id == meta.id) return listed;
        }
        // When the id is not listed, the test fails but goes on with the metadata it passed in.
        ADD_FAILURE() << "clip not stored";
        return meta;
    }
    ClipMetadata addText(const std::string& text, std::string kind = "text") {
        ClipMetadata meta;
        // The title is the first 20 bytes of the text, or all of it when the text is shorter.
        meta.title = text.substr(0, 20);
        meta.text = text;
        meta.kind = std::move(kind);
        return add(meta, ClipPayload::fromText(text));
    }

    TempDir dir_;
    std::shared_ptr<ClipStore> store_;
    ClipWindowServices services_;
    bool privacy_ = false;
    bool client_ = false;
    std::optional<PasteError> reloadError_;
    std::vector<std::string> calls_;
    QStringList statuses_;
    QStringList errors_;
};

}  // namespace quorvel::testing

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
