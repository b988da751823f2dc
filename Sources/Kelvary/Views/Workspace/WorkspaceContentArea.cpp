/*
 * Puts the four layers in one stacked layout and, on a real switch, tells the credentials, host
 * and SFTP pages whether they are now on screen. The constructor ends with a first switch to the
 * host library, so the pages hear their flags before any outside call.
 */
#include "Kelvary/Views/Workspace/WorkspaceContentArea.h"

#include "Kelvary/Views/Hosts/HostLibraryView.h"

#include <QStackedLayout>

namespace Kelvary {

WorkspaceContentArea::WorkspaceContentArea(LibraryPage credentials, HostLibraryView* hostLibrary, LibraryPage sftp,
                                           WorkspaceCanvas* canvas, QWidget* parent)
    : QWidget(parent), credentials_(std::move(credentials)), hostLibrary_(hostLibrary), sftp_(std::move(sftp)),
      canvas_(canvas), stack_(new QStackedLayout(this))
{
    stack_->setContentsMargins(0, 0, 0, 0);
    // The casts give the list one element type, which the braces need to form an initializer list.
    for (QWidget* layer : {credentials_.widget, static_cast<QWidget*>(hostLibrary_), sftp_.widget,
                           static_cast<QWidget*>(canvas_)}) {
        stack_->addWidget(layer);
    }
    show(Layer::hosts);
}

QWidget* WorkspaceContentArea::layerWidget(Layer layer) const
{
    switch (layer) {
    case Layer::credentials:
        return credentials_.widget;
    case Layer::hosts:
        return hostLibrary_;
    case Layer::sftp:
        return sftp_.widget;
    case Layer::canvas:
        return canvas_;
    }
    return nullptr;
}

void WorkspaceContentArea::show(Layer layer)
{
    // shown_ already starts as hosts, so without applied_ the constructor's show(Layer::hosts)
    // would return early: the stack would stay on the credentials page, added first, and no flag
    // would be sent.
    const bool changed = !applied_ || shown_ != layer;
    if (!changed) return;
    applied_ = true;
    shown_ = layer;
    stack_->setCurrentWidget(layerWidget(layer));
    const bool credentialsShown = layer == Layer::credentials;
    const bool hostsShown = layer == Layer::hosts;
    // Hidden layers are left out of the accessibility tree by being hidden; the flags tell the pages that
    // keep doing things on their own.
    if (credentials_.setActive) credentials_.setActive(credentialsShown);
    hostLibrary_->setActive(hostsShown);
    if (sftp_.setActive) sftp_.setActive(layer == Layer::sftp);
}

} // namespace Kelvary
