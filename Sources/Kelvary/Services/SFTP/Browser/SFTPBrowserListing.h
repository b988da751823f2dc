#pragma once

// The listing of one SFTP pane, written once for both stores: the raw entries of the folder, the same entries
// in display order, the shown subset after the hidden-file and search filters, and the selection, which is
// always a subset of what is shown. Each setter rebuilds exactly what depends on it before it returns, so the
// four lists never disagree. The stores bind it to their entry type through a small traits type that names
// an entry's file name, its selection key and its sort key.

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "Kelvary/Models/SFTP/Browser/FilenameSearch.h"
#include "Kelvary/Models/SFTP/Browser/LocalFileEntry.h"
#include "Kelvary/Models/SFTP/SFTPDirectoryEntry.h"
#include "Kelvary/Models/SFTP/Browser/SFTPListSort.h"

namespace Kelvary {

template <typename Traits>
class SFTPBrowserListing {
public:
    using Entry = typename Traits::Entry;
    using Key = typename Traits::Key;
    using Selection = std::unordered_set<Key>;

    explicit SFTPBrowserListing(SFTPListSort sorting = SFTPListSort::defaultSort()) : sorting_(sorting) {}

    const std::vector<Entry>& entries() const { return entries_; }
    const std::vector<Entry>& sortedEntries() const { return sortedEntries_; }
    const std::vector<Entry>& visibleEntries() const { return visibleEntries_; }
    const SFTPListSort& sorting() const { return sorting_; }
    bool showHiddenFiles() const { return showHiddenFiles_; }
    const std::string& searchQuery() const { return searchQuery_; }
    const Selection& selection() const { return selection_; }

    void setEntries(std::vector<Entry> entries)
    {
        entries_ = std::move(entries);
        rebuildSortedEntries();
    }
    void setSorting(const SFTPListSort& sorting)
    {
        sorting_ = sorting;
        rebuildSortedEntries();
    }
    void setShowHiddenFiles(bool show)
    {
        showHiddenFiles_ = show;
        rebuildVisibleEntries();
    }
    void setSearchQuery(std::string query)
    {
        searchQuery_ = std::move(query);
        rebuildVisibleEntries();
    }
    // A pane replaces the selection as it likes (one row under a context menu); nothing is rebuilt.
    void setSelection(Selection selection) { selection_ = std::move(selection); }
    // Keeps of the selection only the keys of shown entries.
    void pruneSelection()
    {
        Selection kept;
        for (const Entry& entry : visibleEntries_) {
            Key key = Traits::key(entry);
            if (selection_.count(key) != 0) kept.insert(std::move(key));
        }
        selection_ = std::move(kept);
    }

    // With `extending` the entry's key is added or removed; without, it becomes the whole selection.
    void toggleSelection(const Entry& entry, bool extending)
    {
        Key key = Traits::key(entry);
        if (!extending) {
            selection_ = Selection{std::move(key)};
            return;
        }
        if (selection_.erase(key) == 0) selection_.insert(std::move(key));
    }
    void selectAllVisible()
    {
        Selection all;
        all.reserve(visibleEntries_.size());
        for (const Entry& entry : visibleEntries_) all.insert(Traits::key(entry));
        selection_ = std::move(all);
    }
    bool isSelected(const Entry& entry) const { return selection_.count(Traits::key(entry)) != 0; }
    // The shown entries whose key is selected, in display order.
    std::vector<Entry> selectedEntries() const
    {
        std::vector<Entry> selected;
        for (const Entry& entry : visibleEntries_) {
            if (isSelected(entry)) selected.push_back(entry);
        }
        return selected;
    }
    // What a drag of `entry` carries: the whole selection when the entry is part of it, else the entry alone.
    std::vector<Entry> draggedEntries(const Entry& entry) const
    {
        if (isSelected(entry)) return selectedEntries();
        return {entry};
    }

private:
    void rebuildSortedEntries()
    {
        sortedEntries_ = entries_;
        sorting_.sort(sortedEntries_, [](const Entry& entry) { return Traits::item(entry); });
        rebuildVisibleEntries();
    }

    void rebuildVisibleEntries()
    {
        const FilenameSearch::Query query(searchQuery_);
        std::vector<Entry> visible;
        visible.reserve(sortedEntries_.size());
        for (const Entry& entry : sortedEntries_) {
            const auto& name = Traits::fileName(entry);
            if (!showHiddenFiles_ && !name.empty() && name.front() == '.') continue;
            if (!query.isEmpty() && !query.foundIn(name)) continue;
            visible.push_back(entry);
        }
        visibleEntries_ = std::move(visible);
        pruneSelection();
    }

    std::vector<Entry> entries_;
    std::vector<Entry> sortedEntries_;
    std::vector<Entry> visibleEntries_;
    SFTPListSort sorting_;
    bool showHiddenFiles_ = false;
    std::string searchQuery_;
    Selection selection_;
};

// The local pane: entries keyed by their path exactly as listed.
struct LocalBrowserListingTraits {
    using Entry = LocalFileEntry;
    using Key = std::string;
    static std::string fileName(const LocalFileEntry& entry) { return entry.url.filename().string(); }
    static std::string key(const LocalFileEntry& entry) { return entry.url.string(); }
    static SFTPListItem item(const LocalFileEntry& entry) { return SFTPListItem::local(entry); }
};

// The remote pane: entries keyed by their name, unique within one folder.
struct RemoteBrowserListingTraits {
    using Entry = SFTPDirectoryEntry;
    using Key = std::string;
    static const std::string& fileName(const SFTPDirectoryEntry& entry) { return entry.name; }
    static const std::string& key(const SFTPDirectoryEntry& entry) { return entry.name; }
    static SFTPListItem item(const SFTPDirectoryEntry& entry) { return SFTPListItem::remote(entry); }
};

} // namespace Kelvary
