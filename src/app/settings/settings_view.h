#pragma once
#include <QWidget>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QTabWidget;
class QToolButton;
class QVBoxLayout;

namespace quorvel {

class DesktopSettings;
class LibraryModel;
class ShortcutRecorder;

// The settings window's content: the general, shortcut and privacy tabs, bound to the settings
// object and the library model's pause switch. Keeps no settings of its own.
class SettingsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int generalTab = 0;
    static constexpr int shortcutTab = 1;
    static constexpr int privacyTab = 2;

    SettingsView(LibraryModel& model, int initialTab, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    // Where the device-sync pane goes; empty until one is placed.
    QWidget* syncPaneHolder() const { return syncHolder_; }
    void setSyncPane(QWidget* pane);
    ShortcutRecorder* recorder() const { return recorder_; }
    QListWidget* excludedList() const { return excluded_; }

    // The recorder's handler of one key press.
    void capture(const QKeyEvent& event);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildGeneral();
    QWidget* buildShortcut();
    QWidget* buildPrivacy();
    void updateGeneral();
    void updateShortcut();
    void updateExcluded();
    void removeSelectedApp();

    LibraryModel& model_;
    DesktopSettings& settings_;
    QTabWidget* tabs_ = nullptr;
    QLabel* loginNote_ = nullptr;
    QWidget* syncHolder_ = nullptr;
    QVBoxLayout* syncLayout_ = nullptr;
    QLabel* shortcutDisplay_ = nullptr;
    QWidget* recorderArea_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QLabel* shortcutError_ = nullptr;
    QListWidget* excluded_ = nullptr;
    QToolButton* removeApp_ = nullptr;
};

}  // namespace quorvel
