#pragma once

// The snippet panel as the main window holds it: a real snippet store on a folder of its own, the panel in
// a window of 320 by 720 beside nothing, and helpers that find what the panel shows now (replaced widgets
// linger, hidden, until the event loop deletes them).

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Support/Hosts/HostSheetFixture.h"
#include "Kelvary/Services/Snippets/CommandSnippetStore.h"
#include "Kelvary/Views/Snippets/CommandSnippetLibraryView.h"
#include "Support/TemporaryDirectory.h"

namespace SnippetPanelTest {

inline Kelvary::CommandSnippet snippet(const std::string& title, const std::string& command,
                                       const std::string& category = {}, const std::string& note = {})
{
    Kelvary::CommandSnippet made;
    made.title = title;
    made.command = command;
    made.category = category;
    made.note = note;
    return made;
}

// What the last rebuild left in the panel, shown unless its section is hidden.
template <typename T>
T* shown(QWidget& root, const char* name)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    for (T* widget : root.findChildren<T*>(QString::fromLatin1(name))) {
        if (widget->isVisibleTo(&root)) return widget;
    }
    return nullptr;
}

inline QString shownText(QWidget& root, const char* name)
{
    auto* label = shown<QLabel>(root, name);
    return label ? label->text() : QString();
}

class SnippetPanelTestBase : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<Kelvary::CommandSnippetStore>(directory.file("Command Snippets/snippets.json"));
    }

    void TearDown() override
    {
        window.reset();
        UITest::useLightPalette();
    }

    void add(const Kelvary::CommandSnippet& value) { ASSERT_TRUE(store->save(value).ok()); }

    Kelvary::CommandSnippetLibraryView& open(Kelvary::CommandSnippetLibraryView::InsertAction onInsert = {},
                                             std::shared_ptr<Ondrel::ViewClock> clock = nullptr)
    {
        window = std::make_unique<QWidget>();
        window->resize(Kelvary::CommandSnippetLibraryView::panelWidth, 720);
        panel = new Kelvary::CommandSnippetLibraryView(
            *store, onInsert ? std::move(onInsert) : [this](const Kelvary::CommandSnippet& chosen) {
                inserted.push_back(chosen);
                return Kelvary::Result<void, Kelvary::CommandSnippetStoreError>{};
            },
            [this] { ++closes; }, std::move(clock), window.get());
        panel->resize(Kelvary::CommandSnippetLibraryView::panelWidth, 720);
        window->show();
        QApplication::processEvents();
        return *panel;
    }

    // The ids of the rows, top to bottom, as the list shows them.
    std::vector<QString> rowTitles()
    {
        std::vector<QString> titles;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        for (QWidget* row : panel->findChildren<QWidget*>(QStringLiteral("row"))) {
            if (!row->isVisibleTo(panel)) continue;
            titles.push_back(row->accessibleName());
        }
        return titles;
    }

    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<Kelvary::CommandSnippetStore> store;
    std::unique_ptr<QWidget> window;
    Kelvary::CommandSnippetLibraryView* panel = nullptr;
    std::vector<Kelvary::CommandSnippet> inserted;
    int closes = 0;
};

} // namespace SnippetPanelTest
