/*
 * Hosts one snippet library in a fixed-width column without margins and links it to the window.
 * The window's inputs go down to the library through present(); insert and close requests come
 * back up through the two lambdas given to the library, which call the context's callbacks.
 */
#include "Kelvary/Views/CommandSnippetPanel.h"

#include "Kelvary/Views/CommandSnippetLibraryView.h"

#include <QVBoxLayout>

namespace Kelvary {

CommandSnippetPanel::CommandSnippetPanel(SnippetPanelContext context, QWidget* parent)
    : SnippetPanel(parent), context_(std::move(context))
{
    setFixedWidth(CommandSnippetLibraryView::panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    library_ = new CommandSnippetLibraryView(
        context_.store,
        [this](const CommandSnippet& snippet) -> Result<void, CommandSnippetStoreError> {
            // Without an insert callback there is nowhere to type, so the library gets an error
            // rather than a silent success.
            if (!context_.onInsert) return fail(CommandSnippetStoreError(CommandSnippetError::unavailableTarget));
            // The target the library shows; copied, as a successful insertion closes the panel.
            const std::optional<SnippetTargetIdentity> target = library_->target().target;
            auto inserted = context_.onInsert(snippet, target);
            if (inserted) return {};
            // The generic lambda wraps whichever reason the variant holds, so each alternative
            // must convert to CommandSnippetStoreError.
            return fail(std::visit([](auto reason) { return CommandSnippetStoreError(reason); },
                                   inserted.error().reason));
        },
        [this] {
            if (context_.onClose) context_.onClose();
        },
        nullptr, this);
    column->addWidget(library_);
}

SnippetPanel* CommandSnippetPanel::make(SnippetPanelContext context, QWidget* parent)
{
    return new CommandSnippetPanel(std::move(context), parent);
}

void CommandSnippetPanel::present(const SnippetPanelInputs& inputs)
{
    // The QPointer does not keep the session alive; it turns null when the session is destroyed.
    library_->setTarget(SnippetLibraryTarget{inputs.target, inputs.targetName,
                                             QPointer<TerminalSession>(inputs.targetSession.get()),
                                             inputs.currentSessionID});
}

} // namespace Kelvary
