// TQE3.so as a host sees it without an engine: its entry points, the component's operations
// and the frame and view it makes, offscreen.
#include <dlfcn.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "enginectl/effects_plugin.h"
#include "host/core/comp/component.h"
#include "platform/base/base.h"
#include "testing/component_host_double.h"

namespace {

// The library and its entry points, loaded once.
struct Library {
    Library()
    {
        handle = ::dlopen(TQE3_LIBRARY, RTLD_NOW);
        if (handle) {
            get = reinterpret_cast<TLXGetComponentInterfaceProc>(::dlsym(handle, "TLXGetComponentInterface"));
            free = reinterpret_cast<TLXFreeComponentInterfaceProc>(::dlsym(handle, "TLXFreeComponentInterface"));
            unregister = reinterpret_cast<int (*)()>(::dlsym(handle, "DllUnregisterComponent"));
        }
    }
    void* handle = nullptr;
    TLXGetComponentInterfaceProc get = nullptr;
    TLXFreeComponentInterfaceProc free = nullptr;
    int (*unregister)() = nullptr;
};

Library& Lib()
{
    static Library lib;
    return lib;
}

class Tqe3Ui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(Lib().handle, nullptr) << ::dlerror();
        ASSERT_TRUE(Lib().get && Lib().free);
        m_old = orbi::SetPromptHandler([this](const orbi::PromptRequest& r) {
            prompts.push_back(r.text);
            return orbi::PromptDefaultAnswer(r.style);
        });
    }
    void TearDown() override { orbi::SetPromptHandler(m_old); }
    std::vector<std::string> prompts;

private:
    orbi::PromptHandler m_old;
};

TEST_F(Tqe3Ui, EntryPointsServeOnlyTheEffectsCategory)
{
    for (int category : {0, int(kComponentWaveEditors), int(kComponentSampleConverters), int(kComponentSoftSynths)})
        EXPECT_EQ(Lib().get(category), nullptr) << category;
    Lib().free(nullptr);
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetCaps(), 3);
    EXPECT_EQ(c->GetEffectId(), 258);
    EXPECT_TRUE(c->ShowPane(false));  // no frame yet
    EXPECT_TRUE(c->ShowPane(true));
    EXPECT_TRUE(c->ShowView(true));
    EXPECT_EQ(c->CreateView(nullptr), nullptr);
    char help[kComponentTextChars];
    ASSERT_EQ(c->GetHelpFile(help), help);
    const std::string lib = orbi::CanonicalPath(TQE3_LIBRARY);
    EXPECT_EQ(std::string(help), orbi::PathJoin(orbi::PathFolder(lib), "tqe3.html"));
    Lib().free(c);
    EXPECT_EQ(Lib().unregister(), 1);
}

TEST_F(Tqe3Ui, OnePaneAndAttachingBeforeAndWithoutAnInstance)
{
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    CEffectsPlugin unbound(nullptr, nullptr);
    c->AttachEffect(nullptr);
    c->AttachEffect(&unbound);  // before the pane: only kept
    EXPECT_TRUE(prompts.empty());
    QWidget parent;
    parent.resize(740, 420);
    QWidget* pane = c->CreatePane(&parent);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(c->CreatePane(&parent), pane);
    EXPECT_EQ(pane->objectName(), "TQE 3");
    EXPECT_EQ(pane->windowTitle(), "TQE Tap/Delay Editor");
    EXPECT_EQ(pane->geometry(), QRect(0, 0, 582, 407));
    QWidget* view = pane->findChild<QWidget*>("Corvane FX3");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->size(), QSize(582, 406));
    const struct {
        const char* name;
        QRect rect;
    } panes[] = {{"StereoDryMixer", {0, 212, 201, 194}},
                 {"FXContour", {201, 234, 381, 172}},
                 {"FXMidiControl", {192, 30, 390, 204}},
                 {"FXBlockChange", {0, 30, 192, 182}}};
    for (const auto& p : panes) {
        QWidget* w = view->findChild<QWidget*>(p.name);
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->geometry(), p.rect) << p.name;
    }
    // The unbound instance gives no block: told once, nothing bound.
    c->AttachEffect(&unbound);
    EXPECT_EQ(prompts, std::vector<std::string>{"Invalid Interface Pointer"});
    Lib().free(c);
}

TEST_F(Tqe3Ui, CloseHidesTheHostWindowOnlyWhenReleasedOnIt)
{
    auto* c = static_cast<CEffectEditorComponent*>(Lib().get(kComponentEffects));
    orbi::testing::NullComponentHost host;
    c->SetHost(&host);
    QWidget parent;
    parent.resize(740, 420);
    QWidget* view = c->CreatePane(&parent)->findChild<QWidget*>("Corvane FX3");
    ASSERT_NE(view, nullptr);
    parent.show();
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(565, 16));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(500, 60));
    EXPECT_EQ(host.hides, 0);
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(565, 16));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(566, 17));
    EXPECT_EQ(host.hides, 1);
    // The help button without a help file beside the library: told, nothing opened.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(548, 16));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_NE(prompts[0].find("tqe3.html"), std::string::npos);
    Lib().free(c);
}

}  // namespace
