// A converter's hold on the host's drive item: AttachTree puts the converter's owner record
// into the item's record (keeping the one it held), so the host routes the drive's selection
// and right clicks to the converter; DetachTree finds the item again and gives the old owner
// back. Header only (the module compiles it with the host's tree control). UI thread only.
#pragma once

#include "host/core/comp/loader_item.h"
#include "host/core/ui/data_controls.h"

namespace orbi::conv {

class DriveItemBinding {
public:
    // False without tree or item. A record already holding `owner` is left as it is.
    bool Attach(CDataTreeCtrl* tree, CDataTreeNode* item, void* owner)
    {
        if (!tree || !item)
            return false;
        m_tree = tree;
        auto* record = reinterpret_cast<LoaderItemRecord*>(tree->GetItemData(item));
        if (record && record->owner != owner) {
            m_record = record;
            m_savedOwner = record->owner;
            record->owner = owner;
        }
        return true;
    }
    // Restores the owner when the record is still an item of the tree (a depth-first search).
    void Detach()
    {
        if (m_tree && m_record && m_tree->FindItemByData(m_tree->GetRootItem(), reinterpret_cast<DataKey>(m_record)))
            m_record->owner = m_savedOwner;
        m_record = nullptr;
        m_savedOwner = nullptr;
    }

private:
    CDataTreeCtrl* m_tree = nullptr;
    LoaderItemRecord* m_record = nullptr;
    void* m_savedOwner = nullptr;
};

}  // namespace orbi::conv
