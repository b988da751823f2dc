/*
 * Loads the shortcut table, changes it and looks key presses up in it. assign and resetToDefaults
 * both end in replaceTable, which renews the set of trigger keys, signals a change and saves. The
 * constructor fills and migrates assignments_ directly and builds that set last. The three press
 * lookups ask the set first, so it has to be rebuilt after every change to assignments_. Conflicts
 * are judged on effective shortcuts, which can include more than the stored definition.
 */
#include "Kelvary/Services/Shortcuts/AppShortcutStore.h"

#include <array>
#include <limits>

#include "Kelvary/Platform/Formats/Json.h"

namespace Kelvary {

namespace {

// One fixed menu combination. The modifiers are compared exactly: with Q, Ctrl+Shift (4 | 8 = 12)
// is reserved while Ctrl alone (4) is not. The name goes into the refusal sentence as it stands.
struct ReservedShortcut {
    std::uint32_t keyCode;
    std::uint8_t modifiers;
    const char* name;
};

constexpr std::uint8_t controlShift = AppShortcutModifiers::control | AppShortcutModifiers::shift;

// The application menu's own keys; Linux desktops have no app-wide hide or minimize key.
constexpr std::array<ReservedShortcut, 4> reservedShortcuts = {{
    {Qt::Key_Q, controlShift, "結束 App（Ctrl+Shift+Q）"},
    {Qt::Key_Comma, AppShortcutModifiers::control, "設定（Ctrl+,）"},
    {Qt::Key_E, controlShift, "匯出主機資料（Ctrl+Shift+E）"},
    {Qt::Key_I, controlShift, "匯入主機資料（Ctrl+Shift+I）"},
}};

// Shared by the zoom migration and isFontZoomDefault, so an action added here takes part in both.
constexpr std::array<AppShortcutAction, 3> zoomActions = {
    AppShortcutAction::increaseTerminalFont, AppShortcutAction::decreaseTerminalFont,
    AppShortcutAction::resetTerminalFont};

// Reads a whole number from 0 to maximum, and gives nothing for a missing member, a fraction, a
// negative or a larger value. With a maximum of 255, 12 is read and 256 is refused.
std::optional<std::uint64_t> unsignedMember(const nlohmann::json& object, const char* name, std::uint64_t maximum)
{
    const auto member = object.find(name);
    if (member == object.end()) return std::nullopt;
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= maximum) return value;
        return std::nullopt;
    }
    // The JSON library keeps signed and unsigned integers apart, so a number held as signed is
    // accepted here once it proves not to be negative. That test must precede the cast, which
    // would turn -1 into a huge value.
    if (member->is_number_integer()) {
        const auto value = member->get<std::int64_t>();
        if (value >= 0 && static_cast<std::uint64_t>(value) <= maximum) return static_cast<std::uint64_t>(value);
    }
    return std::nullopt;
}

// The maximum given for each number is that of its field's type, so the narrowing casts below lose
// no bits.
std::optional<AppShortcutDefinition> decodeDefinition(const nlohmann::json& object)
{
    if (!object.is_object()) return std::nullopt;
    const auto keyCode = unsignedMember(object, "keyCode", std::numeric_limits<std::uint32_t>::max());
    const auto modifiers = unsignedMember(object, "modifiers", std::numeric_limits<std::uint8_t>::max());
    const auto key = object.find("key");
    if (!keyCode || !modifiers || key == object.end() || !key->is_string()) return std::nullopt;
    return AppShortcutDefinition{static_cast<std::uint32_t>(*keyCode), key->get<std::string>(),
                                 AppShortcutModifiers(static_cast<std::uint8_t>(*modifiers))};
}

// Packs a combination into one number: the modifiers fill the low 8 bits and the key code sits
// above them. Ctrl+Shift+Q (0x51 and 12) becomes 0x510C. The key code is widened before the shift,
// so its top bits are kept and different combinations give different numbers.
std::uint64_t shortcutTriggerKey(std::uint32_t keyCode, AppShortcutModifiers modifiers)
{
    return std::uint64_t(keyCode) << 8 | modifiers.rawValue();
}

} // namespace

AppShortcutStore::AppShortcutStore(UserDefaults& defaults, QObject* parent) : QObject(parent), defaults_(defaults)
{
    const auto stored = defaults_.dataValue(QString::fromLatin1(tableKey));
    std::optional<AppShortcutTable> table;
    if (stored) table = decode(*stored);
    if (table) {
        assignments_ = std::move(*table);
        // Needed only for a table that was read; the defaults used otherwise already hold every
        // zoom key that has a default.
        if (!defaults_.boolValue(QString::fromLatin1(fontZoomDefaultsKey)).value_or(false)) migrateFontZoomDefaults();
    } else {
        // Unreadable data stays stored until the next save replaces it.
        assignments_ = defaultAssignments();
    }
    if (!defaults_.boolValue(QString::fromLatin1(quickActionsDefaultsKey)).value_or(false)) migrateQuickActionsDefault();
    // Comes after the migrations, which add entries without updating triggerKeys_.
    noteTriggerKeys();
}

// Rebuilds the set from the current table and the defaults. The defaults must be included because
// isManagedDefault and isFontZoomDefault have to recognise a default even after the user has moved
// or removed it.
void AppShortcutStore::noteTriggerKeys()
{
    triggerKeys_.clear();
    for (const AppShortcutTable* table : {static_cast<const AppShortcutTable*>(&assignments_), &defaultAssignments()}) {
        for (const auto& [action, definition] : *table) {
            for (const AppShortcutDefinition& shortcut : effectiveShortcuts(action, definition)) {
                triggerKeys_.insert(shortcutTriggerKey(shortcut.keyCode, shortcut.modifiers));
            }
        }
    }
}

bool AppShortcutStore::mayTrigger(const AppShortcutKeyEvent& event) const
{
    return triggerKeys_.count(shortcutTriggerKey(event.keyCode, AppShortcutModifiers::fromQt(event.modifiers))) != 0;
}

// Built on the first call and kept for the rest of the run, so callers may hold the reference.
const AppShortcutTable& AppShortcutStore::defaultAssignments()
{
    static const AppShortcutTable table = [] {
        AppShortcutTable defaults;
        for (auto action : allAppShortcutActions) {
            if (auto shortcut = defaultShortcut(action)) defaults.emplace(action, std::move(*shortcut));
        }
        return defaults;
    }();
    return table;
}

// A table saved before the zoom keys existed, or by a user who removed them, gets them back once (an absent
// entry cannot be told from one never assigned), unless another action has taken their keys meanwhile.
void AppShortcutStore::migrateFontZoomDefaults()
{
    for (auto action : zoomActions) {
        // An entry the user already has is kept, whatever its combination.
        if (assignments_.count(action)) continue;
        const auto standard = defaultShortcut(action);
        if (!standard || conflictingAction(*standard, action)) continue;
        assignments_.emplace(action, *standard);
    }
    // Saves even when nothing was added, since persist also sets the flag that stops this
    // migration from running again.
    persist();
}

void AppShortcutStore::migrateQuickActionsDefault()
{
    const auto action = AppShortcutAction::openQuickActions;
    const auto standard = defaultShortcut(action);
    if (!assignments_.count(action) && standard && !conflictingAction(*standard, action)) {
        assignments_.emplace(action, *standard);
    }
    // persist sets only the zoom flag, so this one is set here, whether or not the shortcut could
    // be added.
    defaults_.set(QString::fromLatin1(quickActionsDefaultsKey), true);
    persist();
}

// Works on a copy, so a refusal leaves assignments_ untouched. Reserved menu keys are checked
// before other actions, and that error wins if both apply. Giving an action the combination it
// already has is no conflict.
Result<void, AppShortcutAssignmentError> AppShortcutStore::assign(const std::optional<AppShortcutDefinition>& definition,
                                                                  AppShortcutAction action)
{
    AppShortcutTable table = assignments_;
    if (!definition) {
        table.erase(action);
    } else {
        if (auto name = reservedShortcutName(*definition)) return fail(AppShortcutAssignmentError::reserved(*name));
        if (auto other = conflictingAction(*definition, action)) return fail(AppShortcutAssignmentError::conflict(*other));
        table.insert_or_assign(action, *definition);
    }
    replaceTable(std::move(table));
    return {};
}

void AppShortcutStore::resetToDefaults()
{
    replaceTable(defaultAssignments());
}

void AppShortcutStore::replaceTable(AppShortcutTable table)
{
    // Compared before the move, which empties the argument.
    const bool changed = table != assignments_;
    assignments_ = std::move(table);
    // Renewed before the signal, so a slot that looks up a key press already gets answers from the
    // new table.
    noteTriggerKeys();
    if (changed) emit assignmentsChanged();
    persist();
}

// Goes through the actions in declaration order, which settles ties: decode does not check for
// conflicts, so a stored table may give two actions the same combination.
std::optional<AppShortcutAction> AppShortcutStore::action(const AppShortcutKeyEvent& event) const
{
    if (!mayTrigger(event)) return std::nullopt;
    for (auto candidate : allAppShortcutActions) {
        const auto entry = assignments_.find(candidate);
        if (entry == assignments_.end()) continue;
        if (triggers(candidate, entry->second, event)) return candidate;
    }
    return std::nullopt;
}

bool AppShortcutStore::isManagedDefault(const AppShortcutKeyEvent& event) const
{
    if (!mayTrigger(event)) return false;
    for (const auto& [action, definition] : defaultAssignments()) {
        if (action == AppShortcutAction::openQuickActions) continue;
        if (triggers(action, definition, event)) return true;
    }
    return false;
}

bool AppShortcutStore::isFontZoomDefault(const AppShortcutKeyEvent& event) const
{
    if (!mayTrigger(event)) return false;
    for (auto action : zoomActions) {
        const auto entry = defaultAssignments().find(action);
        if (entry != defaultAssignments().end() && triggers(action, entry->second, event)) return true;
    }
    return false;
}

std::optional<std::string> AppShortcutStore::reservedShortcutName(const AppShortcutDefinition& definition)
{
    for (const auto& reserved : reservedShortcuts) {
        if (definition.keyCode == reserved.keyCode && definition.modifiers.rawValue() == reserved.modifiers)
            return std::string(reserved.name);
    }
    return std::nullopt;
}

// Compares every effective shortcut of the definition with every one of each other action, so an
// alternate key counts as taken too. The action itself is skipped, and the first holder in
// declaration order is returned.
std::optional<AppShortcutAction> AppShortcutStore::conflictingAction(const AppShortcutDefinition& definition,
                                                                     AppShortcutAction action) const
{
    const auto candidates = effectiveShortcuts(action, definition);
    for (auto other : allAppShortcutActions) {
        if (other == action) continue;
        const auto entry = assignments_.find(other);
        if (entry == assignments_.end()) continue;
        for (const auto& taken : effectiveShortcuts(other, entry->second)) {
            for (const auto& candidate : candidates) {
                if (candidate.sameCombination(taken)) return other;
            }
        }
    }
    return std::nullopt;
}

void AppShortcutStore::persist()
{
    // A table that cannot be written leaves the stored one as it was; the change still holds in memory.
    const auto data = encode(assignments_);
    // Returning here also leaves the zoom flag as it was, so a zoom migration that could not be
    // saved is tried again at the next start.
    if (!data) return;
    defaults_.set(QString::fromLatin1(tableKey), *data);
    defaults_.set(QString::fromLatin1(fontZoomDefaultsKey), true);
}

// Writes each entry as a name followed by an object; Ctrl+Shift+C has the members 67, "C" and 12.
// Map order and ordered members give equal tables the same bytes.
std::optional<QByteArray> AppShortcutStore::encode(const AppShortcutTable& table)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& [action, definition] : table) {
        nlohmann::ordered_json object = nlohmann::ordered_json::object();
        object["keyCode"] = definition.keyCode;
        object["key"] = definition.key;
        object["modifiers"] = definition.modifiers.rawValue();
        array.push_back(rawValue(action));
        array.push_back(std::move(object));
    }
    const auto text = Json::compact(array);
    if (!text) return std::nullopt;
    return QByteArray(text->data(), static_cast<qsizetype>(text->size()));
}

// Action names and definitions alternate; a later pair for the same action wins. Any invalid part (an odd
// count, an action a later version added, a missing or mistyped member) makes the whole table unreadable.
std::optional<AppShortcutTable> AppShortcutStore::decode(const QByteArray& data)
{
    const auto document = Json::parse(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    // An empty array passes and gives an empty table, so a user who removed every shortcut is not
    // treated like one with unreadable data, who gets the defaults. The even count also makes
    // index + 1 below a valid position.
    if (!document || !document->is_array() || document->size() % 2 != 0) return std::nullopt;
    AppShortcutTable table;
    for (std::size_t index = 0; index < document->size(); index += 2) {
        const auto& name = (*document)[index];
        if (!name.is_string()) return std::nullopt;
        const auto action = appShortcutActionFromRawValue(name.get<std::string>());
        auto definition = decodeDefinition((*document)[index + 1]);
        if (!action || !definition) return std::nullopt;
        table.insert_or_assign(*action, std::move(*definition));
    }
    return table;
}

} // namespace Kelvary
