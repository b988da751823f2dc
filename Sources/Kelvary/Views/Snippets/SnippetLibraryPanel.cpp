// The view's header goes first: the engine headers under it must come before Qt's keyword macros.
#include "Kelvary/Views/Snippets/CommandSnippetLibraryView.h"

#include "Kelvary/Views/Snippets/SnippetLibraryPanel.h"

#include "Kelvary/Services/Sync/SyncSettingsStore.h"

#include <QVBoxLayout>

namespace Kelvary {

namespace {

bool sameTarget(const SnippetLibraryTarget& shown, const SnippetPanelInputs& inputs)
{
    return shown.target == inputs.target && shown.targetName == inputs.targetName &&
           shown.targetSession.data() == inputs.targetSession.get() && shown.currentSessionID == inputs.currentSessionID;
}

} // namespace

SnippetLibraryPanel::SnippetLibraryPanel(SnippetPanelContext context, QWidget* parent,
                                         std::shared_ptr<Ondrel::ViewClock> clock)
    : SnippetPanel(parent)
{
    auto insert = std::move(context.onInsert);
    // The library types what it shows into the target it shows, never into one the window moved on to since.
    CommandSnippetLibraryView::InsertAction onInsert =
        [this, insert](const CommandSnippet& snippet) -> Result<void, CommandSnippetStoreError> {
        if (!insert) return fail(CommandSnippetStoreError(CommandSnippetError::unavailableTarget));
        // Copied: a successful insertion closes the panel, and the library with it.
        const std::optional<SnippetTargetIdentity> target = library_->target().target;
        auto inserted = insert(snippet, target);
        if (inserted) return {};
        return fail(std::visit([](auto reason) { return CommandSnippetStoreError(reason); }, inserted.error().reason));
    };
    library_ = new CommandSnippetLibraryView(context.store, std::move(onInsert), std::move(context.onClose),
                                             std::move(clock), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(library_);
    setFixedWidth(CommandSnippetLibraryView::panelWidth);
}

void SnippetLibraryPanel::followSyncSettings(SyncSettingsStore& settings)
{
    library_->setMetadataSyncEnabled(settings.metadataSyncEnabled());
    connect(&settings, &SyncSettingsStore::metadataSyncEnabledChanged, this,
            [this, &settings] { library_->setMetadataSyncEnabled(settings.metadataSyncEnabled()); });
}

void SnippetLibraryPanel::present(const SnippetPanelInputs& inputs)
{
    if (sameTarget(library_->target(), inputs)) return;
    library_->setTarget({inputs.target, inputs.targetName, inputs.targetSession.get(), inputs.currentSessionID});
}

} // namespace Kelvary
