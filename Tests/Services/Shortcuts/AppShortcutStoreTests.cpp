// Test labels: app
// The shortcut table kept in a real preferences file (QSettings, in a temporary config folder): the first
// launch, assignments refused as reserved or conflicting (zoom alternates included), stored tables that do
// not read, the two one-time migrations, and the matching of key presses by code and exact modifiers.

#include <gtest/gtest.h>

#include <QByteArray>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Kelvary/Platform/Formats/Base64.h"
#include "Kelvary/Platform/Formats/Json.h"
#include "Kelvary/Platform/Application/UserDefaults.h"
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"
#include "Support/TemporaryDirectory.h"

using namespace Kelvary;

namespace {

using Action = AppShortcutAction;
// Drives the shortcut store through simulated launches that share one preferences file, and checks
// both its in-memory table and what reaches the disk. A test may first plant a table and migration
// flags with storeBefore, then calls launch, which loads the file into a fresh store, and then
// assigns, resets or matches key presses. Results are confirmed by launching again or by reading
// the file directly with storedTable and fileDocument. Each launch destroys the previous store, so
// references obtained from an earlier one must not be used after it. The modifier constants are
// bits that combine: control is 4 and shift is 8, so the stored value 12 means Ctrl+Shift.
constexpr std::uint8_t ctrl = AppShortcutModifiers::control;
constexpr std::uint8_t alt = AppShortcutModifiers::option;
constexpr std::uint8_t shift = AppShortcutModifiers::shift;
constexpr std::uint8_t super = AppShortcutModifiers::command;

// Takes the modifiers as raw bits so that tests can write ctrl | shift. The key text is given
// separately from the code because the two can differ, as they do for the zoom-in default.
AppShortcutDefinition combination(std::uint32_t keyCode, std::string key, std::uint8_t modifiers)
{
    return {keyCode, std::move(key), AppShortcutModifiers(modifiers)};
}

// keyName stands for the name the desktop gives a key. It is left empty for keys whose text
// follows from the code alone.
AppShortcutKeyEvent press(std::uint32_t keyCode, Qt::KeyboardModifiers modifiers, std::string keyName = {})
{
    return {keyCode, modifiers, std::move(keyName)};
}

// One launch after another on the same preferences file.
class AppShortcutStoreTest : public ::testing::Test {
protected:
    std::string path() const { return directory.file("config/Kelvary/user-defaults.json"); }

    // The store goes first because it was built on *defaults; replacing defaults while the old
    // store lives would leave that store with a dangling reference. The returned reference, and
    // anything taken by reference from it, is valid until the next call.
    AppShortcutStore& launch()
    {
        store.reset();
        defaults = std::make_unique<UserDefaults>(QString::fromStdString(path()));
        store = std::make_unique<AppShortcutStore>(*defaults);
        return *store;
    }

    // Writes straight into the file, as an earlier or a later version would have left it.
    void storeBefore(const std::string& tableJSON, std::optional<bool> zoomFlag, std::optional<bool> quickFlag)
    {
        // This instance ends with the function and launch() opens another on the same path, so the
        // planted table reaches the store through the file and not through shared memory.
        UserDefaults earlier(QString::fromStdString(path()));
        earlier.set(AppShortcutStore::tableKey, QByteArray::fromStdString(tableJSON));
        // An absent flag is one an earlier version never wrote.
        if (zoomFlag) earlier.set(AppShortcutStore::fontZoomDefaultsKey, *zoomFlag);
        else earlier.remove(AppShortcutStore::fontZoomDefaultsKey);
        if (quickFlag) earlier.set(AppShortcutStore::quickActionsDefaultsKey, *quickFlag);
        else earlier.remove(AppShortcutStore::quickActionsDefaultsKey);
    }

    // Parses the file anew on each call, so a check sees what is on disk at that moment. A missing
    // or malformed file gives a null document, in which contains() finds no key.
    nlohmann::json fileDocument() const
    {
        std::ifstream stream(path());
        std::stringstream text;
        text << stream.rdbuf();
        auto document = Json::parse(text.str());
        return document ? *document : nlohmann::json();
    }

    // The stored table's bytes as the file holds them.
    std::string storedTable() const
    {
        const auto document = fileDocument();
        if (!document.contains(AppShortcutStore::tableKey)) return {};
        // The preferences file wraps a byte value in an object whose "data" member is Base64 text.
        // Decoding it recovers the exact bytes, which lets tests compare tables byte for byte.
        const auto bytes = Base64::decode(document[AppShortcutStore::tableKey]["data"].get<std::string>());
        return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
    }

    // Declared first so that it is destroyed last: the store goes, then the preferences, then the
    // folder that holds their file.
    TestSupport::TemporaryDirectory directory;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppShortcutStore> store;
};

} // namespace

TEST_F(AppShortcutStoreTest, FirstLaunchWritesTheDefaultTableAndBothFlags)
{
    auto& shortcuts = launch();
    EXPECT_EQ(shortcuts.assignments(), AppShortcutStore::defaultAssignments());
    // A default added or removed changes this number, and with it the array size checked below.
    EXPECT_EQ(shortcuts.assignments().size(), 23u);
    // These actions exist but have no built-in shortcut, so they must be absent from the table
    // instead of present with an empty value.
    for (auto action : {Action::openHosts, Action::focusOtherPane, Action::openSnippetLibrary, Action::disconnectSession})
        EXPECT_EQ(shortcuts.assignments().count(action), 0u) << rawValue(action);

    const auto document = fileDocument();
    EXPECT_EQ(document[AppShortcutStore::fontZoomDefaultsKey], true);
    EXPECT_EQ(document[AppShortcutStore::quickActionsDefaultsKey], true);
    const std::string table = storedTable();
    const auto array = Json::parse(table);
    ASSERT_TRUE(array && array->is_array()) << table;
    // The table is one flat array in which each action name is followed by its definition, so 23
    // shortcuts give 46 elements.
    EXPECT_EQ(array->size(), 46u);
    // Compact, members in the order keyCode, key, modifiers.
    EXPECT_NE(table.find(R"("copyTerminal",{"keyCode":67,"key":"C","modifiers":12})"), std::string::npos) << table;
    // 16777239 is 0x01000017, the same code that the default table test expects for nextTab. The
    // modifiers value 4 is Ctrl alone.
    EXPECT_NE(table.find(R"("nextTab",{"keyCode":16777239,"key":"PgDown","modifiers":4})"), std::string::npos);

    // The next launch is a plain read of the same table.
    const std::string before = storedTable();
    // From here on the reference shortcuts is dangling, because this launch replaced the store it
    // pointed to.
    EXPECT_EQ(launch().assignments(), AppShortcutStore::defaultAssignments());
    EXPECT_EQ(storedTable(), before);
}

TEST_F(AppShortcutStoreTest, DefaultTableFollowsTheLinuxConvention)
{
    struct Expected {
        Action action;
        std::string shown;
    };
    // The shown text is not always the key's plain character: zooming out is displayed with the
    // minus sign U+2212, not with the ASCII hyphen whose code 45 is used in stored tables.
    const std::vector<Expected> table = {
        {Action::copyTerminal, "Ctrl+Shift+C"},      {Action::pasteTerminal, "Ctrl+Shift+V"},
        {Action::pasteSavedPassword, "Ctrl+Shift+P"}, {Action::selectAllTerminal, "Ctrl+Shift+A"},
        {Action::increaseTerminalFont, "Ctrl++"},     {Action::decreaseTerminalFont, "Ctrl+\u2212"},
        {Action::resetTerminalFont, "Ctrl+0"},        {Action::openLocalTerminal, "Ctrl+Shift+T"},
        {Action::openSerial, "Ctrl+Shift+S"},         {Action::closeTab, "Ctrl+Shift+W"},
        {Action::nextTab, "Ctrl+PgDown"},             {Action::previousTab, "Ctrl+PgUp"},
        {Action::tab1, "Alt+1"},                      {Action::tab5, "Alt+5"},
        {Action::tab9, "Alt+9"},                      {Action::findTerminal, "Ctrl+Shift+F"},
        {Action::openQuickActions, "Ctrl+Shift+K"},
    };
    for (const auto& row : table) {
        const auto shortcut = defaultShortcut(row.action);
        ASSERT_TRUE(shortcut) << rawValue(row.action);
        EXPECT_EQ(shortcut->displayText(), row.shown) << rawValue(row.action);
    }
    // Zooming in is shown as Ctrl++ but bound to the code of the = key. Presses that deliver the
    // code of + are matched through its alternates instead.
    EXPECT_EQ(defaultShortcut(Action::increaseTerminalFont)->keyCode, static_cast<std::uint32_t>(Qt::Key_Equal));
    EXPECT_EQ(defaultShortcut(Action::nextTab)->keyCode, 0x01000017u);

    EXPECT_EQ(title(Action::closeTab), "關閉目前窗格／分頁");
    EXPECT_EQ(title(Action::openLocalTerminal), "開啟本地 Terminal");
    EXPECT_EQ(category(Action::findTerminal), AppShortcutCategory::terminal);
    EXPECT_EQ(category(Action::openQuickActions), AppShortcutCategory::session);
    EXPECT_EQ(category(Action::focusOtherPane), AppShortcutCategory::tabs);
    EXPECT_EQ(title(AppShortcutCategory::session), "工作階段");
    // Tab indices count from zero, so tab1 gives 0 and tab9 gives 8. Actions that do not select a
    // numbered tab give no index.
    EXPECT_EQ(tabIndex(Action::tab1), 0);
    EXPECT_EQ(tabIndex(Action::tab9), 8);
    EXPECT_FALSE(tabIndex(Action::findTerminal));
    EXPECT_FALSE(tabIndex(Action::focusOtherPane));
    // The list must stay in declaration order, so that an action's enum value is also its
    // position, and each raw name must lead back to its own action. Raw names are what the stored
    // table holds, so renaming one makes older tables unreadable.
    for (std::size_t index = 0; index < allAppShortcutActions.size(); ++index) {
        EXPECT_EQ(static_cast<std::size_t>(allAppShortcutActions[index]), index);
        EXPECT_EQ(appShortcutActionFromRawValue(rawValue(allAppShortcutActions[index])), allAppShortcutActions[index]);
    }
    EXPECT_EQ(rawValue(Action::openSnippetLibrary), "openSnippetLibrary");

    // The order of the names is fixed whatever order the bits were combined in. The trailing plus
    // lets the key text be appended directly, and an empty set gives no text at all.
    EXPECT_EQ(AppShortcutModifiers(ctrl | alt | shift | super).displayText(), "Ctrl+Alt+Shift+Super+");
    EXPECT_EQ(AppShortcutModifiers().displayText(), "");
}

TEST_F(AppShortcutStoreTest, RefusesReservedAndConflictingCombinationsAndSavesTheRest)
{
    auto& shortcuts = launch();
    const auto copy = combination(Qt::Key_C, "C", ctrl | shift);
    auto refused = shortcuts.assign(copy, Action::findTerminal);
    ASSERT_FALSE(refused.ok());
    // The error carries the action that already holds the combination, and the message quotes that
    // action's title.
    EXPECT_EQ(refused.error(), AppShortcutAssignmentError::conflict(Action::copyTerminal));
    EXPECT_EQ(refused.error().localizedDescription(), "這組快捷鍵已用於「從終端機複製」。");
    // An action is left out of its own conflict check, so assigning the combination it already has
    // succeeds.
    EXPECT_TRUE(shortcuts.assign(copy, Action::copyTerminal).ok());

    refused = shortcuts.assign(combination(Qt::Key_Q, "Q", ctrl | shift), Action::openHosts);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().localizedDescription(), "這組快捷鍵保留給系統的「結束 App（Ctrl+Shift+Q）」，不能覆蓋。");
    for (const auto& [reserved, name] : std::vector<std::pair<AppShortcutDefinition, std::string>>{
             {combination(Qt::Key_Comma, ",", ctrl), "設定（Ctrl+,）"},
             {combination(Qt::Key_E, "E", ctrl | shift), "匯出主機資料（Ctrl+Shift+E）"},
             {combination(Qt::Key_I, "I", ctrl | shift), "匯入主機資料（Ctrl+Shift+I）"},
         }) {
        auto result = shortcuts.assign(reserved, Action::openHosts);
        ASSERT_FALSE(result.ok()) << name;
        // The reserved error is compared by its text as well, so the name in this table must match
        // the store's wording, including the combination in brackets.
        EXPECT_EQ(result.error(), AppShortcutAssignmentError::reserved(name));
    }
    // Only the exact combination is reserved.
    EXPECT_TRUE(shortcuts.assign(combination(Qt::Key_Q, "Q", ctrl | alt | shift), Action::openHosts).ok());
    // Ctrl+, is reserved while Ctrl+Shift+, is free: an extra modifier makes it a different
    // combination.
    EXPECT_TRUE(shortcuts.assign(combination(Qt::Key_Comma, ",", ctrl | shift), Action::disconnectSession).ok());

    // Saved at once: the next launch reads the same table.
    const auto table = shortcuts.assignments();
    // launch() destroys the store behind shortcuts, so the comparison relies on the copy in table,
    // and the lines that follow go through store.
    EXPECT_EQ(launch().assignments(), table);
    EXPECT_EQ(store->assignments().at(Action::openHosts).displayText(), "Ctrl+Alt+Shift+Q");

    // Removing is always allowed and saved.
    EXPECT_TRUE(store->assign(std::nullopt, Action::copyTerminal).ok());
    // copyTerminal has a default, yet the next launch does not put it back: a default missing from
    // a stored table counts as removed.
    EXPECT_EQ(launch().assignments().count(Action::copyTerminal), 0u);
}

TEST_F(AppShortcutStoreTest, ReservedIsCheckedBeforeConflicts)
{
    // An earlier table may hold a key that is reserved now.
    storeBefore(R"(["openHosts",{"keyCode":81,"key":"Q","modifiers":12}])", true, true);
    auto& shortcuts = launch();
    // Loading does not apply the reserved check, so the old entry survives. That check is made
    // when a combination is assigned.
    ASSERT_EQ(shortcuts.assignments().count(Action::openHosts), 1u);
    // Both refusals could apply here, since Ctrl+Shift+Q is reserved and also held by openHosts.
    // The kind of error shows which check comes first.
    const auto result = shortcuts.assign(combination(Qt::Key_Q, "Q", ctrl | shift), Action::findTerminal);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), AppShortcutAssignmentError::Kind::reserved);
}

TEST_F(AppShortcutStoreTest, ZoomAlternatesTakePartInConflicts)
{
    auto& shortcuts = launch();
    // While zooming in holds its default Ctrl+=, it also answers to Ctrl+Shift++ and to Ctrl++, so
    // all three combinations are taken although the table has one entry for it.
    const auto typedPlus = combination(Qt::Key_Plus, "+", ctrl | shift);
    auto result = shortcuts.assign(typedPlus, Action::openSerial);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppShortcutAssignmentError::conflict(Action::increaseTerminalFont));
    // Keypad + with Ctrl is the other alternate.
    EXPECT_FALSE(shortcuts.assign(combination(Qt::Key_Plus, "+", ctrl), Action::openSerial).ok());

    // Rebound elsewhere, zooming in loses its alternates and frees them.
    ASSERT_TRUE(shortcuts.assign(combination(Qt::Key_Up, "Up", ctrl | shift), Action::increaseTerminalFont).ok());
    // Alternates belong to the default combination, not to the action. With Ctrl+Shift+Up
    // assigned, just that one combination remains.
    EXPECT_EQ(effectiveShortcuts(Action::increaseTerminalFont, shortcuts.assignments().at(Action::increaseTerminalFont))
                  .size(),
              1u);
    ASSERT_TRUE(shortcuts.assign(typedPlus, Action::openSerial).ok());

    // Now the default's own alternates collide with openSerial.
    result = shortcuts.assign(*defaultShortcut(Action::increaseTerminalFont), Action::increaseTerminalFont);
    // Ctrl+= itself is free at this point, but taking it back would also claim Ctrl+Shift++, which
    // openSerial now holds. Alternates of the new combination are therefore checked along with the
    // combination itself.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), AppShortcutAssignmentError::conflict(Action::openSerial));

    // The displayed key never takes part.
    EXPECT_EQ(effectiveShortcuts(Action::increaseTerminalFont, combination(Qt::Key_Equal, "=", ctrl)).size(), 3u);
    // Zooming out and resetting the zoom have no alternates, even at their defaults.
    EXPECT_EQ(effectiveShortcuts(Action::decreaseTerminalFont, *defaultShortcut(Action::decreaseTerminalFont)).size(),
              1u);
    EXPECT_EQ(effectiveShortcuts(Action::resetTerminalFont, *defaultShortcut(Action::resetTerminalFont)).size(), 1u);
}

TEST_F(AppShortcutStoreTest, UnreadableStoredTablesReadAsDefaultsUntilTheNextSave)
{
    // Each entry breaks one rule: an unknown action, an action without a definition, a code past
    // 32 bits (4294967296 is 2^32), a negative code, modifiers past 8 bits (256), a missing
    // member, wrong types, a fraction, an object in place of the array, and cut-off JSON. A single
    // bad pair rejects the whole table, so the valid copyTerminal in the first entry is not kept
    // on its own.
    const std::vector<std::string> unreadable = {
        R"(["copyTerminal",{"keyCode":67,"key":"C","modifiers":12},"openTheMoon",{"keyCode":77,"key":"M","modifiers":4}])",
        R"(["copyTerminal",{"keyCode":67,"key":"C","modifiers":12},"pasteTerminal"])",
        R"(["copyTerminal",{"keyCode":4294967296,"key":"C","modifiers":12}])",
        R"(["copyTerminal",{"keyCode":-1,"key":"C","modifiers":12}])",
        R"(["copyTerminal",{"keyCode":67,"key":"C","modifiers":256}])",
        R"(["copyTerminal",{"keyCode":67,"modifiers":12}])",
        R"(["copyTerminal",{"keyCode":"67","key":"C","modifiers":12}])",
        R"(["copyTerminal",{"keyCode":67.5,"key":"C","modifiers":12}])",
        R"(["copyTerminal",{"keyCode":67,"key":7,"modifiers":12}])",
        R"([7,{"keyCode":67,"key":"C","modifiers":12}])",
        R"({"copyTerminal":{"keyCode":67,"key":"C","modifiers":12}})",
        R"(["copyTerminal",{"keyCode":67,"key":"C","modifiers":12})",
    };
    for (const auto& stored : unreadable) {
        // Both flags are set so that no migration runs. A migration would save during the load and
        // overwrite the bytes that the test expects to find untouched.
        storeBefore(stored, true, true);
        auto& shortcuts = launch();
        EXPECT_EQ(shortcuts.assignments(), AppShortcutStore::defaultAssignments()) << stored;
        EXPECT_EQ(storedTable(), stored) << "replaced before any save";
        // openHosts has no default, so removing it leaves the table equal to the defaults while
        // still causing a save. That save is what finally replaces the unreadable bytes.
        ASSERT_TRUE(shortcuts.assign(std::nullopt, Action::openHosts).ok());
        EXPECT_EQ(AppShortcutStore::decode(QByteArray::fromStdString(storedTable())),
                  AppShortcutStore::defaultAssignments())
            << stored;
    }

    // Without the quick-action flag the load itself saves, and so replaces the data at once.
    storeBefore(unreadable.front(), true, std::nullopt);
    launch();
    EXPECT_EQ(AppShortcutStore::decode(QByteArray::fromStdString(storedTable())), AppShortcutStore::defaultAssignments());
}

TEST_F(AppShortcutStoreTest, ReadsAnyPairAndMemberOrderAndTheWidestKeyCode)
{
    // The unknown member "later" is ignored and member order does not matter. tab1 appears twice
    // and the last pair wins, so its code is 50 (key 2) and not 49, and three pairs give two
    // assignments.
    storeBefore(R"(["tab1",{"modifiers":2,"key":"1","keyCode":49,"later":true},)"
                R"("openHosts",{"key":"X","keyCode":4294967295,"modifiers":255},)"
                R"("tab1",{"keyCode":50,"key":"2","modifiers":2}])",
                true, true);
    const auto& table = launch().assignments();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at(Action::tab1), combination(Qt::Key_2, "2", alt));
    // 4294967295 is the largest 32-bit code and 255 the largest 8-bit modifier value. One more of
    // either makes the table unreadable.
    EXPECT_EQ(table.at(Action::openHosts), combination(0xFFFFFFFFu, "X", 255));
}

TEST_F(AppShortcutStoreTest, ZoomMigrationRestoresFreeZoomKeysOnce)
{
    // Before the migration: no zoom entries, and openSerial holds Ctrl+-.
    storeBefore(R"(["openSerial",{"keyCode":45,"key":"-","modifiers":4},)"
                R"("copyTerminal",{"keyCode":67,"key":"C","modifiers":12}])",
                std::nullopt, std::nullopt);
    auto& shortcuts = launch();
    EXPECT_EQ(shortcuts.assignments().at(Action::increaseTerminalFont), *defaultShortcut(Action::increaseTerminalFont));
    EXPECT_EQ(shortcuts.assignments().at(Action::resetTerminalFont), *defaultShortcut(Action::resetTerminalFont));
    // Ctrl+- has code 45 and modifiers 4, exactly what openSerial holds, so zooming out is left
    // without a shortcut instead of taking it away.
    EXPECT_EQ(shortcuts.assignments().count(Action::decreaseTerminalFont), 0u);
    EXPECT_EQ(shortcuts.assignments().at(Action::openQuickActions), *defaultShortcut(Action::openQuickActions));
    // The two stored entries, zooming in, resetting the zoom and quick actions make five. Other
    // missing defaults, such as pasteTerminal, are not brought back by the migrations.
    EXPECT_EQ(shortcuts.assignments().size(), 5u);
    EXPECT_EQ(fileDocument()[AppShortcutStore::fontZoomDefaultsKey], true);
    EXPECT_EQ(fileDocument()[AppShortcutStore::quickActionsDefaultsKey], true);

    // Once both flags are set, a removed zoom shortcut stays removed.
    ASSERT_TRUE(store->assign(std::nullopt, Action::resetTerminalFont).ok());
    ASSERT_TRUE(store->assign(std::nullopt, Action::openQuickActions).ok());
    // The stored flags stop both migrations from running again. Without them this launch would
    // find the keys free and restore the shortcuts the user removed.
    EXPECT_EQ(launch().assignments().count(Action::resetTerminalFont), 0u);
    EXPECT_EQ(store->assignments().count(Action::openQuickActions), 0u);
}

TEST_F(AppShortcutStoreTest, QuickActionMigrationLeavesATakenKeyAlone)
{
    // Code 75 with modifiers 12 is Ctrl+Shift+K, the default of openQuickActions, here already in
    // use by findTerminal.
    storeBefore(R"(["findTerminal",{"keyCode":75,"key":"K","modifiers":12}])", true, std::nullopt);
    auto& shortcuts = launch();
    EXPECT_EQ(shortcuts.assignments().count(Action::openQuickActions), 0u);
    // The zoom flag was set, so no zoom migration ran.
    EXPECT_EQ(shortcuts.assignments().size(), 1u);
    // The flag is written even though nothing was added, so the migration is not tried again if
    // the key becomes free later.
    EXPECT_EQ(fileDocument()[AppShortcutStore::quickActionsDefaultsKey], true);
}

TEST_F(AppShortcutStoreTest, ResetRemovesShortcutsWithoutDefaultsAndPublishesBeforeSaving)
{
    auto& shortcuts = launch();
    // The two changes exercise different sides of a reset: openHosts has no default and must
    // disappear, while tab1 must go back from Ctrl+1 to Alt+1.
    ASSERT_TRUE(shortcuts.assign(combination(Qt::Key_H, "H", ctrl | shift), Action::openHosts).ok());
    ASSERT_TRUE(shortcuts.assign(combination(Qt::Key_1, "1", ctrl), Action::tab1).ok());
    int published = 0;
    std::string storedWhenPublished;
    // The slot runs inside the emit, on the same thread, so storedTable() captures the file as it
    // is at the moment of the signal.
    QObject::connect(&shortcuts, &AppShortcutStore::assignmentsChanged, [&] {
        ++published;
        storedWhenPublished = storedTable();
    });
    const std::string before = storedTable();
    shortcuts.resetToDefaults();
    // One signal covers the whole reset, although two actions changed.
    EXPECT_EQ(published, 1);
    // The file still held the old table when the signal arrived. A listener must therefore take
    // the new table from the store, not from the preferences.
    EXPECT_EQ(storedWhenPublished, before);
    EXPECT_EQ(shortcuts.assignments(), AppShortcutStore::defaultAssignments());
    EXPECT_EQ(launch().assignments(), AppShortcutStore::defaultAssignments());

    // Nothing changed, nothing published.
    QObject::connect(store.get(), &AppShortcutStore::assignmentsChanged, [&] { ++published; });
    // The launch above created a new store, which is why the counter had to be connected again.
    // Neither this reset nor assigning a shortcut that is already in place raises it, so it stays
    // at 1.
    store->resetToDefaults();
    EXPECT_TRUE(store->assign(*defaultShortcut(Action::copyTerminal), Action::copyTerminal).ok());
    EXPECT_EQ(published, 1);
}

TEST_F(AppShortcutStoreTest, DefinitionsFromKeyPresses)
{
    // Shift alone is not enough, since Shift+A is ordinary typing. Control, Alt or Super has to be
    // held as well.
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_A, Qt::ShiftModifier)));
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_A, Qt::NoModifier)));
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(Qt::Key_A, Qt::ControlModifier)), combination(Qt::Key_A, "A", ctrl));
    // A space would be invisible as a label, so this key is given a word. Return and Left are
    // named in the same way and need no name from the desktop.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(Qt::Key_Space, Qt::ControlModifier))->key, "Space");
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(Qt::Key_Return, Qt::AltModifier))->key, "Return");
    // Qt's Meta modifier is the one shown as Super.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(Qt::Key_Left, Qt::MetaModifier))->displayText(), "Super+Left");
    // Keypad and group-switch flags are dropped.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(
                  press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier)),
              combination(Qt::Key_Plus, "+", ctrl));
    // Keys without a character take the desktop's name; a name-less or modifier key is no shortcut.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(Qt::Key_F5, Qt::ControlModifier, "F5"))->key, "F5");
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_F5, Qt::ControlModifier)));
    // Pressing a modifier key by itself also sets its own modifier flag and may carry a name, so
    // it has to be ruled out by its code.
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_Control, Qt::ControlModifier, "Ctrl")));
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_Super_L, Qt::MetaModifier, "Super")));
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(Qt::Key_unknown, Qt::ControlModifier)));
    // A character key shows its character in upper case.
    EXPECT_EQ(AppShortcutDefinition::fromEvent(press(0x00E9, Qt::ControlModifier))->key, "\u00C9");
    // 0x00A0 is the no-break space, which has no visible character to show, and this press carries
    // no name to use instead.
    EXPECT_FALSE(AppShortcutDefinition::fromEvent(press(0x00A0, Qt::ControlModifier)));
}

TEST_F(AppShortcutStoreTest, KeyPressesMatchByCodeAndExactModifiers)
{
    auto& shortcuts = launch();
    EXPECT_EQ(shortcuts.action(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier)), Action::copyTerminal);
    EXPECT_FALSE(shortcuts.action(press(Qt::Key_C, Qt::ControlModifier)));
    // The modifiers must be equal, not merely contained: an additional Alt stops the match just as
    // a missing Shift does.
    EXPECT_FALSE(shortcuts.action(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)));
    // The keypad flag is dropped before matching, which leaves Ctrl++. That is not the stored
    // Ctrl+= but one of its alternates.
    EXPECT_EQ(shortcuts.action(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier)),
              Action::increaseTerminalFont);
    EXPECT_EQ(shortcuts.action(press(Qt::Key_3, Qt::AltModifier)), Action::tab3);

    // Keypad + zooms in only while zooming in holds its default.
    ASSERT_TRUE(shortcuts.assign(combination(Qt::Key_Up, "Up", ctrl), Action::increaseTerminalFont).ok());
    // Zooming in now holds Ctrl+Up and has no alternates, so keypad + reaches no action, just as
    // in the conflict check.
    EXPECT_FALSE(shortcuts.action(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier)));
    EXPECT_EQ(shortcuts.action(press(Qt::Key_Up, Qt::ControlModifier)), Action::increaseTerminalFont);
    // ... and still counts as a built-in default the key monitor keeps from the terminal.
    EXPECT_TRUE(shortcuts.isManagedDefault(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier)));
    // This query compares with the built-in zoom keys and their alternates, not with current
    // assignments. Zooming in is bound to Ctrl+Up at this point and the answer is still yes.
    EXPECT_TRUE(shortcuts.isFontZoomDefault(press(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_TRUE(shortcuts.isFontZoomDefault(press(Qt::Key_0, Qt::ControlModifier)));
    EXPECT_FALSE(shortcuts.isFontZoomDefault(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier)));

    ASSERT_TRUE(shortcuts.assign(std::nullopt, Action::copyTerminal).ok());
    EXPECT_FALSE(shortcuts.action(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier)));
    // The press triggers no action after the removal but remains a managed default. A caller
    // therefore has to ask both questions, since the answer from action() does not settle this
    // one.
    EXPECT_TRUE(shortcuts.isManagedDefault(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier)));
    // Ctrl+Shift+K is the default of openQuickActions, yet it is not managed. Having a default is
    // not enough to belong to this set.
    EXPECT_FALSE(shortcuts.isManagedDefault(press(Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier)));
    EXPECT_FALSE(shortcuts.isManagedDefault(press(Qt::Key_C, Qt::ControlModifier)));

    // A reset takes back what was assigned.
    shortcuts.resetToDefaults();
    // Rebinding and resetting must take effect in matching at once, within the same store, without
    // another launch.
    EXPECT_FALSE(shortcuts.action(press(Qt::Key_Up, Qt::ControlModifier)));
    EXPECT_EQ(shortcuts.action(press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier)), Action::copyTerminal);
    EXPECT_EQ(shortcuts.action(press(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier)),
              Action::increaseTerminalFont);

    // The walk takes the first action in declaration order.
    storeBefore(R"(["tab2",{"keyCode":49,"key":"1","modifiers":2},"tab1",{"keyCode":49,"key":"1","modifiers":2}])",
                true, true);
    // Loading accepts two actions with the same combination. tab2 comes first in the stored array,
    // but the enum declares tab1 earlier, so the order in the file does not decide.
    EXPECT_EQ(launch().action(press(Qt::Key_1, Qt::AltModifier)), Action::tab1);
}
