#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

class QPropertyAnimation;
class QTimer;

namespace quorvel {

// The card that says a copied credential went to the vault: near the top of the screen under the
// pointer, never focused, letting clicks through, gone 3.5 s after the last notice.
class VaultNotice final : public QWidget {
    Q_OBJECT
public:
    static constexpr int lifeMilliseconds = 3500;
    static constexpr int fadeMilliseconds = 350;

    // The one notice of the application, made on first use.
    static VaultNotice& instance();
    static void show(const std::string& kind);

    void showKind(const std::string& kind);
    QString message() const { return message_; }
    bool fading() const;
    // How long a notice stays before it fades (tests shorten it).
    void setLife(int milliseconds);

    // The message under the title for a credential kind.
    static QString messageFor(const std::string& kind);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaultNotice();
    QString message_;
    QTimer* hide_;
    QPropertyAnimation* fade_;
    bool translucent_;
};

}  // namespace quorvel
