// Converter component libraries under test: the library opened and registered through its own
// DllRegisterComponent (as the registration tool calls it), the prompts of orbi::UserPrompt
// recorded and answered, and the program's windows as Orbihost puts them together ("-nohw
// -nodb") with the loader pane's single CD-ROM drive clicked. Header only; Qt offscreen.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app/host_app.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/app/program_windows.h"
#include "host/core/comp/component.h"
#include "host/core/host_seams.h"
#include "host/database/ui/loader_pane.h"
#include "platform/drives/drives.h"
#include "platform/registry/registry.h"

namespace orbi::testing {

using orbi::host::CPromptSeam;
using orbi::host::HostPrompt;

inline QWidget* VisibleWindow(const char* objectName)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(objectName))
            return w;
    return nullptr;
}

// Records every prompt's text and answers it (IDOK without an answer function).
class PromptRecorder {
public:
    PromptRecorder()
    {
        m_previous = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            texts.push_back(r.text);
            return answer ? answer(r.text) : IDOK;
        });
    }
    ~PromptRecorder() { orbi::SetPromptHandler(m_previous); }
    PromptRecorder(const PromptRecorder&) = delete;
    PromptRecorder& operator=(const PromptRecorder&) = delete;

    std::vector<std::string> texts;
    std::function<int(const std::string&)> answer;

private:
    orbi::PromptHandler m_previous;
};

// A converter library opened for the test (closed at the end).
class ConverterLibrary {
public:
    explicit ConverterLibrary(std::string path) : m_path(std::move(path)), m_handle(::dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ConverterLibrary()
    {
        if (m_handle)
            ::dlclose(m_handle);
    }
    ConverterLibrary(const ConverterLibrary&) = delete;
    ConverterLibrary& operator=(const ConverterLibrary&) = delete;

    bool Loaded() const { return m_handle != nullptr; }
    template <typename F>
    F Entry(const char* name) const
    {
        return m_handle ? reinterpret_cast<F>(::dlsym(m_handle, name)) : nullptr;
    }
    // DllRegisterComponent answered 1 and the library's canonical path is registered as a
    // sample converter under `displayName`.
    ::testing::AssertionResult Register(const char* displayName) const
    {
        auto reg = Entry<DllRegisterComponentProc>("DllRegisterComponent");
        if (!reg || reg() != 1)
            return ::testing::AssertionFailure() << "DllRegisterComponent failed";
        char path[PATH_MAX];
        if (!::realpath(m_path.c_str(), path))
            return ::testing::AssertionFailure() << m_path << " has no canonical path";
        const std::string stored = orbi::reg::ReadString(
            HKEY_CURRENT_USER, "Software\\Corvane\\OrbiStudio\\Components\\Sample Converters", displayName, "");
        if (stored != path)
            return ::testing::AssertionFailure() << "registered as \"" << stored << "\"";
        return ::testing::AssertionSuccess();
    }
    // The component object for the sample converter category, given back at the end.
    std::unique_ptr<CConverterComponent, std::function<void(CConverterComponent*)>> Create() const
    {
        auto get = Entry<TLXGetComponentInterfaceProc>("TLXGetComponentInterface");
        auto release = Entry<TLXFreeComponentInterfaceProc>("TLXFreeComponentInterface");
        auto* c = get ? static_cast<CConverterComponent*>(get(kComponentSampleConverters)) : nullptr;
        return {c, [release](CConverterComponent* p) {
                    if (p && release)
                        release(p);
                }};
    }

private:
    std::string m_path;
    void* m_handle;
};

// The program's windows with the loader pane, the drive map and drives as the test set them.
class LoaderProgram {
public:
    LoaderProgram() : m_app({"-nohw", "-nodb"})
    {
        orbi::host::SetStartupFlags(0);
        SetLoaderDriveFeedFactory([] { return std::make_unique<orbi::drives::ScriptedChangeFeed>(); });
        m_app.SetPromptSeam(&m_prompts);
        orbi::host::InstallProgramWindows(m_app);
    }
    ~LoaderProgram()
    {
        if (m_started)
            m_app.ExitInstance();
        SetLoaderDriveFeedFactory(nullptr);
    }
    LoaderProgram(const LoaderProgram&) = delete;
    LoaderProgram& operator=(const LoaderProgram&) = delete;

    // Starts the program and shows its frame; the loader pane, null when it failed.
    CLoaderPane* Start()
    {
        m_started = m_app.InitInstance();
        if (!m_started)
            return nullptr;
        m_app.MainFrame()->resize(1000, 760);
        m_app.MainFrame()->show();
        return GetLoaderPane();
    }
    // The text of the root's only drive ("(no drive)" when there is not exactly one), after
    // a click on it when asked.
    QString Drive(bool click)
    {
        CLoaderPane* pane = GetLoaderPane();
        if (!pane)
            return QStringLiteral("(no pane)");
        CLoaderTreeCtrl* tree = pane->Tree();
        const QModelIndex root = tree->model()->index(0, 0);
        if (tree->model()->rowCount(root) != 1)
            return QStringLiteral("(no drive)");
        const QModelIndex drive = tree->model()->index(0, 0, root);
        if (click) {
            tree->scrollTo(drive);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(drive).center());
        }
        return drive.data().toString();
    }
    int Exit()
    {
        m_started = false;
        return m_app.ExitInstance();
    }

private:
    struct NoPrompts : CPromptSeam {
        int Ask(const HostPrompt&) override { return IDNO; }
    };
    NoPrompts m_prompts;
    ::CHostApp m_app;
    bool m_started = false;
};

}  // namespace orbi::testing
