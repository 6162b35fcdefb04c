/*
 * Supplies a Qt test fixture that builds a real clip store and records what the library model asks
 * the application to do. The constructor starts the Qt application and opens the store under a
 * temporary directory. Each test then adds clips, boards or records to the store, and after that
 * calls makeModel, which builds the model over that store and routes every action callback into
 * the counters and vectors below. The add helpers stamp each clip a number of seconds after one
 * shared base, so a larger seconds argument gives a newer clip.
 */
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/library/library_model.h"
#include "app/settings/desktop_settings.h"
#include "core/clip/clip_payload.h"
#include "core/store/clip_store.h"
#include "core/vault/keychain_vault.h"
#include "support/image_samples.h"
#include "support/memory_keychain.h"
#include "support/qt_app.h"
#include "support/recording_http_client.h"
#include "support/scripted_authenticator.h"
#include "support/temp_dir.h"

namespace quorvel::testing {

// A real store and library model, with the application's action callbacks recorded.
class ShelfFixture : public ::testing::Test {
protected:
    // One recorded copy request: the clip id and the plain and paste flags that copyAction
    // received. The defaulted == lets tests compare whole vectors of requests.
    struct Copy {
        std::string id;
        bool plain;
        bool paste;
        friend bool operator==(const Copy&, const Copy&) = default;
    };

    ShelfFixture() {
        // Called before any store, model or widget is made, because the later steps need the Qt
        // application to exist.
        qtApplication();
        auto keychain = std::make_shared<MemoryKeychain>(std::make_shared<ScriptedAuthenticator>());
        vault_ = std::make_shared<KeychainVault>(keychain);
        // The store's database lives inside dir_, which is declared before store_. Members are
        // destroyed in reverse order, so model_ and store_ go away before the temporary directory
        // does.
        store_ = std::make_shared<ClipStore>(dir_ / "library.sqlite", Bytes(32, 7), vault_, clock_);
    }

    // Can be called again after the store is replaced; each call builds a fresh model and drops
    // the old one. The model reads the store as it is at this point.
    void makeModel(bool demo = false) {
        LibraryModel::Services services;
        services.defaults = std::make_shared<MemoryDefaults>();
        services.http = http_;
        // The model gets a raw pointer to the fixture's clock, so the fixture must outlive the
        // model. Member order guarantees this.
        services.clock = &clock_;
        services.vault = vault_;
        services.arguments = {"quorvel-test"};
        // Accepts every link address.
        services.linkAddressPolicy = [](const std::string&) { return true; };
        model_ = std::make_unique<LibraryModel>(store_, demo, std::move(services));
        model_->copyAction = [this](const ClipMetadata& item, bool plain, bool paste) {
            copies.push_back({item.id, plain, paste});
        };
        model_->editAction = [this](const ClipMetadata& item) { edits.push_back(item.id); };
        model_->previewAction = [this](const ClipMetadata& item) { previews.push_back(item.id); };
        model_->saveImageAction = [this](const ClipMetadata& item) { saves.push_back(item.id); };
        model_->closeAction = [this] { ++closes; };
        model_->openSettingsAction = [this] { ++settingsOpened; };
        model_->openIntelligenceAction = [this] { ++intelligenceOpened; };
    }

    // The clip's timestamp is the shared base plus seconds. For example, add("a", ..., 3) sorts
    // ahead of add("b", ..., 2) in the model. The store insert is checked with a non-fatal
    // expectation, and the local metadata is returned either way.
    ClipMetadata add(const std::string& title, const std::string& text, double seconds, std::string kind = "text",
                     std::string source = {}) {
        ClipMetadata clip;
        clip.title = title;
        clip.text = text;
        clip.kind = std::move(kind);
        clip.source = std::move(source);
        clip.timestamp = 1'772'668'000 + seconds;
        EXPECT_TRUE(store_->insert(clip, ClipPayload::fromText(text)));
        return clip;
    }

    ClipMetadata addImage(double seconds) {
        ClipMetadata clip;
        clip.title = "写真";
        clip.kind = "image";
        clip.timestamp = 1'772'668'000 + seconds;
        std::map<std::string, Bytes> data;
        // The body holds a single part: a 400 by 300 image encoded as PNG.
        data.emplace("public.png", encodedImage(quarterImage(400, 300), "PNG"));
        EXPECT_TRUE(store_->insert(clip, ClipPayload({ClipboardPart(std::move(data))})));
        return clip;
    }

    ClipMetadata addSecret(double seconds) {
        ClipMetadata clip;
        clip.title = "AWS · 保護された項目";
        clip.text = "";
        clip.timestamp = 1'772'668'000 + seconds;
        // The final true stores the clip as protected. The key-shaped body is the kind that the
        // label test shows the store refusing as plain text.
        EXPECT_TRUE(store_->insert(clip, ClipPayload::fromText("AKIA" + std::string(16, 'Q')), true));
        // Returns the store's own record of the protected clip rather than the local metadata. If
        // several protected clips exist, the first one listed is returned. The local clip is the
        // fallback when none is listed.
        for (const auto& item : store_->list(false)) {
            if (item.isSecret) return item;
        }
        return clip;
    }

    TempDir dir_;
    ManualClock clock_{1'772'668'800'000};
    std::shared_ptr<KeychainVault> vault_;
    std::shared_ptr<RecordingHttpClient> http_ = std::make_shared<RecordingHttpClient>();
    std::shared_ptr<ClipStore> store_;
    std::unique_ptr<LibraryModel> model_;

    // Filled only by the callbacks set in makeModel. Tests clear them between steps where needed.
    std::vector<Copy> copies;
    std::vector<std::string> edits, previews, saves;
    int closes = 0, settingsOpened = 0, intelligenceOpened = 0;
};

}  // namespace quorvel::testing
