/*
 * Parses command-line arguments into a map of options, passes a modified flag on to one registered
 * document, and normalizes paths into strings or fixed buffers. Parse rebuilds the map that the
 * lookups read, so it has to run first, and a pointer from GetValues lasts only until the next
 * Parse. The document pointer is borrowed: nothing here deletes it, so it must be set back to null
 * before the document goes.
 */
#include "host/core/util/utilities.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool IsOption(const char* arg)
{
    return arg && arg[0] == '-' && arg[1] != '\0' && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

// The document SetDocumentModified marks.
CModifiableDocument* g_document = nullptr;

}  // namespace

// ---------------------------------------------------------------------------

int CCommandLineOptions::Parse(int argc, const char* const* argv)
{
    m_options.clear();
    if (argc <= 1 || !argv)
        return 0;
    std::vector<std::string>* last = nullptr;  // values of the last option, null after a repeat
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!arg)
            continue;
        if (!IsOption(arg)) {
            if (last)
                last->emplace_back(arg);
            continue;
        }
        std::string value;
        if (i + 1 < argc && argv[i + 1] && !IsOption(argv[i + 1]))
            value = argv[++i];
        // For "-a 1 -A 2" both names become "-a": the second insertion fails, its value 2 is
        // discarded, and the null `last` drops any values after it. Map nodes do not move, so
        // `last` stays valid while other options are inserted.
        auto [it, inserted] = m_options.try_emplace(orbi::AsciiLower(arg), std::vector<std::string>{value});
        last = inserted ? &it->second : nullptr;
    }
    return GetCount();
}

bool CCommandLineOptions::HasOption(std::string_view name) const { return m_options.find(name) != m_options.end(); }

const std::vector<std::string>* CCommandLineOptions::GetValues(std::string_view name) const
{
    auto it = m_options.find(name);
    return it == m_options.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------

void SetPerformanceDocument(CModifiableDocument* document) { g_document = document; }

CModifiableDocument* GetPerformanceDocument() { return g_document; }

void SetDocumentModified(bool modified)
{
    if (g_document && g_document->IsModified() != modified)
        g_document->SetModifiedFlag(modified);
}

// ---------------------------------------------------------------------------

void AppendBackslash(std::string_view path, std::string& result)
{
    // Built in a separate string because `path` may be a view into `result`.
    std::string out(path);
    if (out.empty() || out.back() != '/')
        out += '/';
    result = std::move(out);
}

bool GetLongPath(const char* source, char* dest, std::size_t size)
{
    if (!dest || size == 0)
        return false;
    const std::string src = source ? source : "";  // dest may be the same buffer
    if (!src.empty()) {
        // With a null buffer realpath allocates the text with malloc, hence free as the deleter.
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(src.c_str(), nullptr), &std::free);
        if (resolved && orbi::CopyPathToField(dest, size, resolved.get()))
            return true;
    }
    if (!orbi::CopyPathToField(dest, size, src))
        dest[0] = '\0';
    return false;
}
