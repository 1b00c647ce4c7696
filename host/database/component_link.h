// What the manager asks of the database component attached to it (the loader pane's view of
// the database): its selected folder, its tree, and the repeat of its last search.
#pragma once

#include <string>

namespace orbi::db {

class ISoundseekComponent {
public:
    virtual ~ISoundseekComponent() = default;
    // The selected folder's path (empty when none); the tree is cleared.
    virtual std::string TakeSelectedFolderPath() = 0;
    // Builds the tree anew from the database.
    virtual void RefreshTree() = 0;
    // Shows `path` again and repeats the last search (the database rescanned it first when
    // `rescan` is set).
    virtual void RescanAndSearch(const std::string& path, bool rescan) = 0;
};

}  // namespace orbi::db
