#pragma once
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QImage>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/library/search_cache.h"
#include "app/library/sync_controller_interface.h"
#include "core/clip/clip_metadata.h"
#include "core/clip/pinboard.h"
#include "core/platform/defaults.h"
#include "core/platform/http_client.h"
#include "core/platform/image_codec.h"
#include "core/store/clip_listing.h"
#include "core/util/bytes.h"
#include "core/util/clock.h"
#include "core/web/update_document.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class RelativeDateTimeFormatter;
U_NAMESPACE_END

namespace quorvel {

class ClipStore;
class DesktopSettings;
class IntelligenceController;
class KeychainVault;
class LinkPreviews;
class LoginItem;
class NameTagger;
class ThumbnailCache;
class UpdateCheck;

// The one observable state of the open library that the shelf shows and changes: items and boards as
// the store lists them, search, filters, selection, status and error texts. Owns the settings, the
// caches, the intelligence controller and the sync role, and receives the sync role's callbacks.
// Lives on the GUI thread: every member is used there.
//
// Every published field is a Q_PROPERTY whose NOTIFY signal follows each assignment, also of an
// unchanged value; the C++ getters answer the same values in their own types.
class LibraryModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(quorvel::ClipListing items READ itemListing NOTIFY itemsChanged)
    Q_PROPERTY(std::vector<quorvel::Pinboard> boards READ boards NOTIFY boardsChanged)
    Q_PROPERTY(QStringList remoteSearchIDs READ remoteSearchIDList NOTIFY remoteSearchIDsChanged)
    Q_PROPERTY(QString availableUpdateLabel READ availableUpdateLabel NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString availableUpdateURL READ availableUpdateURL NOTIFY availableUpdateChanged)
    Q_PROPERTY(QString query READ queryText WRITE setQueryText NOTIFY queryChanged)
    Q_PROPERTY(QString selectedBoard READ selectedBoardText WRITE setSelectedBoardText NOTIFY selectedBoardChanged)
    Q_PROPERTY(QString selectedID READ selectedIDText WRITE setSelectedIDText NOTIFY selectedIDChanged)
    Q_PROPERTY(QString filter READ filterText WRITE setFilterText NOTIFY filterChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool paused READ paused WRITE setPaused NOTIFY pausedChanged)
    Q_PROPERTY(bool showTrash READ showTrash WRITE setShowTrash NOTIFY showTrashChanged)
    Q_PROPERTY(int thumbnailEpoch READ thumbnailEpochValue NOTIFY thumbnailEpochChanged)
    Q_PROPERTY(double clock READ clock NOTIFY clockChanged)

public:
    // A card's cached display text.
    struct CardText {
        std::string text;       // the full text it was made from
        std::string preview;    // the first 1200 characters
        bool monospaced = false;  // the text contains "function " or "import "
        std::size_t count = 0;  // characters of the whole text
    };

    struct OriginalImage {
        Bytes data;
        std::string type;  // "public.png", "public.jpeg", "public.heic" or "public.tiff"
    };

    // Builds the sync role for a store; the default is LocalSyncController.
    using SyncFactory = std::function<std::unique_ptr<SyncControllerInterface>(std::shared_ptr<ClipStore>, bool demo)>;

    // What the model works with besides the store. Null members take the program's own: the
    // preferences file, the network client, the system image codec and clock.
    struct Services {
        std::shared_ptr<Defaults> defaults;           // the user preferences, also "syncEnabled"
        std::shared_ptr<HttpClient> http;             // link previews, the update check, the name service
        std::shared_ptr<const ImageCodec> imageCodec;  // originalImageData's decodability test
        const Clock* clock = nullptr;
        std::shared_ptr<KeychainVault> vault;         // the intelligence controller's service key
        std::shared_ptr<const NameTagger> tagger;     // name extraction of the scan
        std::shared_ptr<LoginItem> loginItem;
        std::vector<std::string> arguments;           // the program's, its own path first
        std::string updateHost;                       // empty: no update check
        SyncFactory makeSync;
        // Link-preview address rule and thumbnail decoder; the defaults when empty.
        std::function<bool(const std::string&)> linkAddressPolicy;
        std::function<QImage(std::span<const std::uint8_t>)> thumbnailDecoder;
        int clockIntervalMs = 60'000;
    };

    static constexpr std::string_view syncEnabledDefault = "syncEnabled";
    static constexpr std::size_t previewCharacters = 1200;
    static constexpr std::size_t titleCharacters = 300;

    // Builds the model and loads the library; throws the first reload's error.
    LibraryModel(std::shared_ptr<ClipStore> store, bool demo, Services services, QObject* parent = nullptr);
    ~LibraryModel() override;

    // ---- Published state ----
    const std::vector<SharedClip>& items() const { return *items_; }
    const ClipListing& itemListing() const { return items_; }
    const std::vector<Pinboard>& boards() const { return boards_; }
    const std::string& query() const { return query_; }
    const std::unordered_set<std::string>& remoteSearchIDs() const { return remoteSearchIDs_; }
    const std::optional<std::string>& selectedBoard() const { return selectedBoard_; }
    const std::optional<std::string>& selectedID() const { return selectedID_; }
    const std::string& filter() const { return filter_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& error() const { return error_; }
    bool paused() const { return paused_; }
    bool showTrash() const { return showTrash_; }
    const std::optional<UpdateDocument::Announcement>& availableUpdate() const;
    std::int64_t thumbnailEpoch() const { return thumbnailEpoch_; }
    // Seconds since 1970: the instant every relative label is computed against.
    double clock() const { return clock_; }

    void setQuery(std::string query);
    void setSelectedBoard(std::optional<std::string> id);
    void setSelectedID(std::optional<std::string> id);
    void setFilter(std::string filter);
    void setStatus(std::string status);
    void setError(std::optional<std::string> error);
    void setPaused(bool paused);
    void setShowTrash(bool show);

    // ---- Owned objects ----
    ClipStore& store() const { return *store_; }
    const std::shared_ptr<ClipStore>& sharedStore() const { return store_; }
    bool demo() const { return demo_; }
    SyncControllerInterface& sync() const { return *sync_; }
    DesktopSettings& preferences() const { return *preferences_; }
    IntelligenceController& intelligence() const { return *intelligence_; }
    LinkPreviews& linkPreviews() const { return *linkPreviews_; }
    ThumbnailCache& thumbnails() const { return *thumbnails_; }
    UpdateCheck* updateCheck() const { return updateCheck_.get(); }
    // The store's change sequence at the last reload; -1 when none was seen.
    std::int64_t storeSequence() const { return storeSequence_; }
    std::uint64_t itemsGeneration() const { return itemsGeneration_; }

    // ---- Actions installed by the application; the model never calls them ----
    std::function<void()> openSettingsAction;
    std::function<void()> openIntelligenceAction;
    std::function<void(const ClipMetadata&)> editAction;
    std::function<void(const ClipMetadata&, bool plain, bool paste)> copyAction;
    std::function<void(const ClipMetadata&)> previewAction;
    std::function<void(const ClipMetadata&)> saveImageAction;
    std::function<void()> closeAction;

    // ---- Reload, visible list, selection ----
    // Re-reads items, boards and the change sequence; throws the first store error.
    void reload();
    // Runs the body; what it throws becomes `error`.
    void action(const std::function<void()>& body);
    // The items the shelf shows, in display order; remembered until an input changes.
    const std::vector<SharedClip>& visible();
    // The same list, shared: a view that keeps it takes no copy.
    const ClipListing& visibleListing();
    // The first visible item with the selected id; null when there is none.
    SharedClip selected();

    // ---- Operations ----
    void move(int delta);
    void moveBoard(int delta);
    void assign(const ClipMetadata& item, const std::optional<Pinboard>& board);
    void label(const ClipMetadata& item, std::string_view title);
    void trash(const ClipMetadata& item);
    void restoreAll();
    void newBoard(std::string_view name);
    void renameBoard(const Pinboard& board, std::string_view name);
    // The stored image of an image clip: the first of PNG, JPEG, HEIC, TIFF over the parts that the
    // codec reads. Throws PasteError::missingPayload for other and protected clips.
    OriginalImage originalImageData(const ClipMetadata& item);
    const CardText& cardText(const ClipMetadata& item);
    std::string relativeLabel(double timestamp) const;
    void refreshClock();

Q_SIGNALS:
    void itemsChanged();
    void boardsChanged();
    void queryChanged();
    void remoteSearchIDsChanged();
    void selectedBoardChanged();
    void selectedIDChanged();
    void filterChanged();
    void statusChanged();
    void errorChanged();
    void pausedChanged();
    void availableUpdateChanged();
    void showTrashChanged();
    void thumbnailEpochChanged();
    void clockChanged();
    // The model is about to change as a whole (another profile's library).
    void aboutToSwitchStore();

private:
    struct VisibleKey {
        std::uint64_t generation = 0;
        std::string query;
        std::optional<std::string> board;
        std::string filter;
        std::unordered_set<std::string> remote;
        std::uint64_t intelligence = 0;  // serial number of the controller, never an address
        std::uint64_t dictionary = 0;
        friend bool operator==(const VisibleKey&, const VisibleKey&) = default;
    };

    QStringList remoteSearchIDList() const;
    QString availableUpdateLabel() const;
    QString availableUpdateURL() const;
    QString queryText() const { return QString::fromStdString(query_); }
    void setQueryText(const QString& text) { setQuery(text.toStdString()); }
    QString selectedBoardText() const;
    void setSelectedBoardText(const QString& id);
    QString selectedIDText() const;
    void setSelectedIDText(const QString& id);
    QString filterText() const { return QString::fromStdString(filter_); }
    void setFilterText(const QString& text) { setFilter(text.toStdString()); }
    QString statusText() const { return QString::fromStdString(status_); }
    QString errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }
    int thumbnailEpochValue() const { return static_cast<int>(thumbnailEpoch_); }

    void setItems(ClipListing items);
    void setBoards(std::vector<Pinboard> boards);
    void setRemoteSearchIDs(std::unordered_set<std::string> ids);
    void rebuildSearchCache();
    // One clip's entry of the search cache, after the change log named it.
    void updateSearchEntry(const SharedClip& clip);
    void removeSearchEntry(const std::string& id);
    void applyChanges(const ClipChanges& changes);
    VisibleKey visibleKey() const;
    ClipListing computeVisible() const;
    void repairSelection();
    void makeIntelligence();
    void installSyncCallbacks();
    void switchStore(std::shared_ptr<ClipStore> store);
    void scanIfNeeded(const std::optional<ClipChanges>& changes);

    std::shared_ptr<ClipStore> store_;
    const bool demo_;
    Services services_;
    const Clock& wallClock_;

    ClipListing items_;
    std::vector<Pinboard> boards_;
    std::string query_;
    std::unordered_set<std::string> remoteSearchIDs_;
    std::optional<std::string> selectedBoard_;
    std::optional<std::string> selectedID_;
    std::string filter_ = "all";
    std::string status_;
    std::optional<std::string> error_;
    bool paused_ = false;
    bool showTrash_ = false;
    std::int64_t thumbnailEpoch_ = 0;
    double clock_ = 0;

    std::unique_ptr<SyncControllerInterface> sync_;
    std::unique_ptr<DesktopSettings> preferences_;
    std::unique_ptr<IntelligenceController> intelligence_;
    std::uint64_t intelligenceSerial_ = 0;
    std::uint64_t scannedGeneration_ = 0;
    std::uint64_t scannedIntelligence_ = 0;
    std::unique_ptr<LinkPreviews> linkPreviews_;
    std::unique_ptr<ThumbnailCache> thumbnails_;
    std::unique_ptr<UpdateCheck> updateCheck_;
    QTimer clockTimer_;

    std::int64_t storeSequence_ = -1;
    SearchCache searchCache_;
    // The slot of the folded text of items()[i]; rebuilt with the search cache, when a query needs
    // it after the items changed.
    std::vector<SearchCache::Slot> foldedByIndex_;
    bool searchIndexStale_ = false;
    std::uint64_t itemsGeneration_ = 0;
    std::optional<VisibleKey> memoKey_;
    ClipListing memoList_;
    std::unordered_map<std::string, CardText> cardTexts_;
    std::unique_ptr<icu::RelativeDateTimeFormatter> relativeFormatter_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::ClipListing)
Q_DECLARE_METATYPE(std::vector<quorvel::Pinboard>)
