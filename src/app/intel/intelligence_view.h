#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/intel/intelligence_controller.h"
#include "app/intel/intelligence_library.h"
#include "core/intel/oramo_judgment.h"

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class QVBoxLayout;

namespace quorvel {

class EntryListModel;
class LearnedListModel;
class ResultListModel;
class RuleListModel;

// The content of the dictionary-and-search window: a header with the status line and CSV buttons,
// six tabs (dictionary, replacement preview, history search, service settings, automatic learning,
// CSV rules), the error alert and the review sheet of requests to the judgment service.
//
// GUI thread only. It keeps no data of its own beyond what is being typed; everything shown comes
// from the library and its controller and is redrawn when the controller reports a change.
class IntelligenceView : public QWidget {
    Q_OBJECT

public:
    // Where the preview's copy goes; tests put their own here.
    struct Clipboard {
        std::function<void(const QString&)> write;
        std::function<QString()> read;
    };

    static constexpr std::string_view title = "Quorvel 辞書と検索";
    static constexpr std::string_view copyFailed = "変換結果をコピーできませんでした。";

    explicit IntelligenceView(IntelligenceLibrary& library, QWidget* parent = nullptr);
    ~IntelligenceView() override;

    // Binds the view to the library's current controller (after a profile switch the library holds a
    // new one); the library calls this, and libraryChanged() checks it too.
    void setController(IntelligenceController* controller);
    IntelligenceController* controller() const { return controller_; }
    // The library's clips or controller changed.
    void libraryChanged();

    void setClipboard(Clipboard clipboard) { clipboard_ = std::move(clipboard); }

    // ---- Reviewed judgments ----
    void prepareName();
    void prepareRanking();
    void showReview();
    void run();

    // View state, for the window's own code and tests.
    const std::optional<OramoInput>& pending() const { return pending_; }
    const std::vector<std::string>& pendingIDs() const { return pendingIDs_; }
    bool reviewing() const { return reviewing_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<std::string>& editedEntryID() const { return editedEntryID_; }

private:
    QWidget* buildDictionaryTab();
    QWidget* buildPreviewTab();
    QWidget* buildSearchTab();
    QWidget* buildSettingsTab();
    QWidget* buildLearningTab();
    QWidget* buildRulesTab();
    void buildReviewSheet();

    // Redraws everything from the controller and the library.
    void refresh();
    void refreshEditorButtons();
    void refreshSuggestions();
    void refreshPreview();
    void refreshResults();
    void showAlertIfNeeded();
    void select(const std::optional<std::string>& id);
    void loadEditor(const std::string& id);
    void newWord();
    void save();
    void adopt(const std::string& candidateID);
    void copyConverted();
    void openResult(const std::string& clipID);
    void setReviewing(bool reviewing);

    IntelligenceLibrary& library_;
    QPointer<IntelligenceController> controller_;
    QMetaObject::Connection changedConnection_;
    Clipboard clipboard_;

    // View state.
    std::optional<std::string> selected_;
    std::optional<std::string> editedEntryID_;
    std::optional<OramoInput> pending_;
    std::vector<std::string> pendingIDs_;
    bool reviewing_ = false;
    bool restoringSelection_ = false;

    // Header.
    QLabel* status_ = nullptr;
    QLabel* ruleCount_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    // Dictionary tab.
    QLineEdit* dictionaryQuery_ = nullptr;
    QListView* entryList_ = nullptr;
    EntryListModel* entries_ = nullptr;
    QLabel* entryCount_ = nullptr;
    QLineEdit* canonical_ = nullptr;
    QPlainTextEdit* aliases_ = nullptr;
    QCheckBox* isPublic_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* markPublic_ = nullptr;
    QPushButton* compare_ = nullptr;
    QVBoxLayout* suggestionRows_ = nullptr;
    // Preview tab.
    QPlainTextEdit* original_ = nullptr;
    QPlainTextEdit* converted_ = nullptr;
    QLabel* replacedCount_ = nullptr;
    QPushButton* copy_ = nullptr;
    // Search tab.
    QLineEdit* query_ = nullptr;
    QLabel* resultCount_ = nullptr;
    QPushButton* rank_ = nullptr;
    QListView* resultList_ = nullptr;
    ResultListModel* results_ = nullptr;
    // Settings tab.
    QLineEdit* apiKey_ = nullptr;
    QLineEdit* host_ = nullptr;
    QPushButton* documentation_ = nullptr;
    // Learning tab.
    QPushButton* automatic_ = nullptr;
    QTableView* learnedList_ = nullptr;
    LearnedListModel* learned_ = nullptr;
    // Rules tab.
    QLineEdit* ruleQuery_ = nullptr;
    QTableView* ruleList_ = nullptr;
    RuleListModel* rules_ = nullptr;
    // Alert and review sheet.
    QPointer<QMessageBox> alert_;
    QDialog* sheet_ = nullptr;
    QPlainTextEdit* review_ = nullptr;
    QCheckBox* reviewed_ = nullptr;
    QPushButton* send_ = nullptr;
};

}  // namespace quorvel
