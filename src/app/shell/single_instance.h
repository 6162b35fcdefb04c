#pragma once
#include <QObject>
#include <filesystem>
#include <memory>

class QLocalServer;

namespace quorvel {

// One running application per user: the first start listens on a socket in the user's private
// runtime folder; a later start asks it to show its shelf and steps aside.
class SingleInstance final : public QObject {
    Q_OBJECT
public:
    // `folder` holds the socket (created 0700); by default $XDG_RUNTIME_DIR/quorvel.
    explicit SingleInstance(std::filesystem::path folder = defaultFolder(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one instance (it now listens); false when another runs and
    // was asked to show its shelf.
    bool claim();

    static std::filesystem::path defaultFolder();
    std::filesystem::path socketPath() const { return folder_ / "shelf.sock"; }

signals:
    // Another start asked for the shelf.
    void showRequested();

private:
    std::filesystem::path folder_;
    std::unique_ptr<QLocalServer> server_;
};

}  // namespace quorvel
