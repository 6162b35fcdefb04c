/*
 * Adapts LibraryModel to the IntelligenceLibrary interface by forwarding items, generation and
 * controller straight to the model. It relays the model's itemsChanged to the one view given to
 * watch().
 */
#include "app/shell/model_intelligence_library.h"

#include "app/intel/intelligence_view.h"
#include "app/library/library_model.h"

namespace quorvel {

ModelIntelligenceLibrary::ModelIntelligenceLibrary(LibraryModel& model, QObject* parent)
    : QObject(parent), model_(model) {
    // A profile switch brings new clips and a new controller; both arrive with the items.
    connect(&model_, &LibraryModel::itemsChanged, this, [this] {
        // view_ is a QPointer, so it is null before watch() and after the view is destroyed, and
        // then the change is dropped.
        if (view_) view_->libraryChanged();
    });
}

const IntelligenceLibrary::Items& ModelIntelligenceLibrary::items() const { return model_.items(); }

std::uint64_t ModelIntelligenceLibrary::itemsGeneration() const { return model_.itemsGeneration(); }

IntelligenceController* ModelIntelligenceLibrary::intelligence() const { return &model_.intelligence(); }

// The query, board and filter are reset before the selection, so the clip is chosen last over an
// unnarrowed list.
void ModelIntelligenceLibrary::showInShelf(const std::string& clipID) {
    model_.setQuery({});
    model_.setSelectedBoard(std::nullopt);
    model_.setFilter("all");
    model_.setSelectedID(clipID);
}

void ModelIntelligenceLibrary::watch(IntelligenceView* view) { view_ = view; }

}  // namespace quorvel
