#pragma once
#include <QObject>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/pasteboard.h"

class QClipboard;
class QMimeData;

namespace quorvel {

// The X11 CLIPBOARD selection as a pasteboard. MIME types become the system's type identifiers
// here and nowhere else; a password manager's "x-kde-passwordManagerHint: secret" is the
// concealed marker, both ways. Files on the clipboard are one item each; everything else is one
// item. Used on the GUI thread.
class QtPasteboard final : public QObject, public Pasteboard {
    Q_OBJECT
public:
    explicit QtPasteboard(QClipboard* clipboard, QObject* parent = nullptr);

    std::int64_t changeCount() override;
    std::optional<std::size_t> itemCount() override;
    std::vector<std::string> types(std::size_t item) override;
    std::optional<Bytes> data(std::size_t item, const std::string& type) override;
    void write(const std::vector<PasteboardItem>& items) override;

    // The mapping at this edge; nothing for a MIME type the program does not keep.
    static std::optional<std::string> typeForMime(std::string_view mime);
    static std::optional<std::string> mimeForType(std::string_view type);

private:
    // The current content, read once per change: files as their own items, the rest on item 0.
    struct Snapshot {
        std::vector<std::vector<std::pair<std::string, Bytes>>> items;
    };
    const Snapshot& snapshot();

    QClipboard* clipboard_;
    std::int64_t changes_ = 0;
    std::optional<std::int64_t> snapshotAt_;
    Snapshot snapshot_;
};

}  // namespace quorvel
