#pragma once

// The information column of an edit-work row in the transfer queue bar: the file name with the work's state,
// the connection it belongs to, its remote path (selectable) and, when the work has one, its message. Shows
// whatever work it was last given; holds nothing else.

#include <QString>
#include <QWidget>

#include "Kelvary/Models/SFTP/Editing/SFTPEditWork.h"

class QLabel;

namespace Kelvary {

class SFTPEditWorkInformation : public QWidget {
    Q_OBJECT

public:
    explicit SFTPEditWorkInformation(QWidget* parent = nullptr);

    static QString stateText(SFTPEditWork::State state);
    // "<hostName> · <username>@<hostname>:<port>".
    static QString connectionText(const SFTPEditWork& work);
    // The last component of the remote path.
    static QString fileName(const SFTPEditWork& work);

    void setWork(const SFTPEditWork& work);

    // The lines as shown, for tests.
    QString nameText() const;
    QString stateLabelText() const;
    QString connectionLineText() const;
    QString pathText() const;
    // Empty while the work has no message.
    QString messageText() const;
    bool showsMessage() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColours();

    QLabel* name_ = nullptr;
    QLabel* state_ = nullptr;
    QLabel* connection_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* message_ = nullptr;
};

} // namespace Kelvary
