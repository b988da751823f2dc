#pragma once

// The sheet in which the user writes a new command snippet or changes one. It edits a private copy and hands
// it, exactly as typed, to the save action of whoever opened it; the store trims and checks. A refused save
// stays in a red line and keeps every edit, so nothing typed is lost. Ctrl+S saves; Return belongs to the
// fields (in the command it starts a new line) and never saves; Escape cancels. GUI thread only.

#include "Kelvary/Models/Snippets/CommandSnippet.h"
#include "Kelvary/Platform/Result.h"
#include "Kelvary/Services/Snippets/CommandSnippetStoreError.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Kelvary {

class CommandSnippetEditor : public QDialog {
    Q_OBJECT

public:
    static constexpr int sheetWidth = 490;

    using SaveAction = std::function<Result<void, CommandSnippetStoreError>(const CommandSnippet&)>;

    CommandSnippetEditor(CommandSnippet snippet, SaveAction save, QWidget* parent = nullptr);

    // The edited copy, as the fields hold it now.
    CommandSnippet snippet() const;
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // "儲存" and Ctrl+S.
    void save();

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateColours();
    void fitHeight();

    const CommandSnippet original_;
    SaveAction save_;
    std::optional<QString> errorMessage_;

    QLineEdit* titleField_ = nullptr;
    QLineEdit* categoryField_ = nullptr;
    QFrame* commandFrame_ = nullptr;
    QPlainTextEdit* commandField_ = nullptr;
    QLineEdit* noteField_ = nullptr;
    QLabel* noticeLabel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
};

} // namespace Kelvary
