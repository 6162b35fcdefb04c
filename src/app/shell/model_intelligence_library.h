#pragma once
#include <QObject>
#include <QPointer>

#include "app/intel/intelligence_library.h"

namespace quorvel {

class IntelligenceView;
class LibraryModel;

// The dictionary-and-search window's view of the library model: its clips, its controller (a new one
// after a profile switch) and the shelf's selection.
class ModelIntelligenceLibrary final : public QObject, public IntelligenceLibrary {
    Q_OBJECT
public:
    explicit ModelIntelligenceLibrary(LibraryModel& model, QObject* parent = nullptr);

    const Items& items() const override;
    std::uint64_t itemsGeneration() const override;
    IntelligenceController* intelligence() const override;
    void showInShelf(const std::string& clipID) override;

    // The window to tell when the clips or the controller change.
    void watch(IntelligenceView* view);

private:
    LibraryModel& model_;
    QPointer<IntelligenceView> view_;
};

}  // namespace quorvel
