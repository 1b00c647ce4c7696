// A folder standing in for a disc in the Orbconv tests: files and folders made by path, with
// contents, symbolic links, and the disc's records scanned as the component scans them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/base/base.h"
#include "plugins/converters/orbconv/native_files.h"

namespace orbi::orbconv::testing {

namespace fs = std::filesystem;

class DiscFolder {
public:
    explicit DiscFolder(const std::string& name)
        : m_root(fs::path(orbi::HomeDirectory()) / name)
    {
        fs::remove_all(m_root);
        fs::create_directories(m_root);
    }
    ~DiscFolder()
    {
        std::error_code ignored;
        fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_root, ignored);
    }
    std::string Root() const { return m_root.string(); }
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }
    // A file (its folders made) holding `bytes`.
    std::string File(const std::string& relative, const std::string& bytes = "data")
    {
        const fs::path p = m_root / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    std::string Folder(const std::string& relative)
    {
        fs::create_directories(m_root / relative);
        return (m_root / relative).string();
    }
    void Link(const std::string& relative, const std::string& target)
    {
        fs::create_directories((m_root / relative).parent_path());
        fs::create_directory_symlink(target, m_root / relative);
    }

private:
    fs::path m_root;
};

// The disc's records as AttachTree makes them (image base 0, no owner).
inline std::unique_ptr<NativeFileRecord> ScanDisc(const std::string& folder, const std::string& name = "G:\\ (T-Import CDRom)")
{
    auto disc = std::make_unique<NativeFileRecord>();
    SetRecord(*disc, kKindDisc, name, folder, 0, nullptr, 0);
    disc->contentKinds = ScanFolder(folder, *disc, 0, nullptr, 0).kinds;
    return disc;
}

// The child of `parent` named `name`; null when none.
inline NativeFileRecord* ChildNamed(NativeFileRecord& parent, const std::string& name)
{
    for (auto& c : parent.children)
        if (c->name == name)
            return c.get();
    return nullptr;
}

}  // namespace orbi::orbconv::testing
