#include "host/core/comp/comp_program.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "host/core/app/host_events.h"
#include "host/core/app/host_globals.h"
#include "host/core/app/main_frame.h"
#include "host/core/comp/nav_items.h"
#include "host/core/comp/navigation.h"
#include "host/core/host_seams.h"
#include "host/core/ui/kit.h"
#include "host/core/util/settings.h"

namespace orbi::comp {

namespace {

using orbi::host::HostObject;

HostServiceHooks& Hooks()
{
    static HostServiceHooks hooks;
    return hooks;
}

constexpr int kDefaultWaveStartPoint = 24;

// The host-services object with the window side it answers through.
struct ComponentHostObject {
    CHostServiceWindows windows;
    CComponentHostServices services{windows, nullptr};
};

}  // namespace

void SetPortChannelHooks(std::function<std::optional<int>(int)> selectedChannel,
                         std::function<int(int, const QPoint&)> channelFromPoint)
{
    Hooks().selectedChannel = std::move(selectedChannel);
    Hooks().channelFromPoint = std::move(channelFromPoint);
}

void SetWaveStartPointHook(std::function<int()> waveStartPoint) { Hooks().waveStartPoint = std::move(waveStartPoint); }

void SetHideEffectWindowHook(std::function<void()> hideEffectWindow)
{
    Hooks().hideEffectWindow = std::move(hideEffectWindow);
}

const HostServiceHooks& GetHostServiceHooks() { return Hooks(); }
void ClearHostServiceHooks() { Hooks() = {}; }

int CHostServiceWindows::CurrentPort() { return orbi::host::GetCurrentPort(); }

std::optional<int> CHostServiceWindows::SelectedChannel(int port)
{
    return Hooks().selectedChannel ? Hooks().selectedChannel(port) : std::nullopt;
}

bool CHostServiceWindows::AltHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier; }
bool CHostServiceWindows::ShiftHeld() { return QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier; }

void CHostServiceWindows::StartComponentLoads()
{
    if (CMainFrame* frame = GetMainFrame()) {
        orbi::host::ComponentLoadEvent load(false, nullptr);
        QCoreApplication::sendEvent(frame, &load);
    }
}

int CHostServiceWindows::WaveStartPoint()
{
    // Without the keyboard's shared value, the value it starts from.
    return Hooks().waveStartPoint ? Hooks().waveStartPoint()
                                  : static_cast<int>(orbi::host::ReadSettingInt("WaveStartPoint", kDefaultWaveStartPoint));
}

void CHostServiceWindows::NotifyPortPanel(int port, UINT code, long argument)
{
    if (orbi::host::CPanelNotify* panel = orbi::host::GetPortPanel(port))
        panel->BroadcastUpdate(static_cast<int>(code), static_cast<int>(argument));
}

void CHostServiceWindows::ShowMessage(const std::string& text)
{
    orbi::host::AskUser(nullptr, orbi::host::MakePrompt(0, text, MB_OK, 0));
}

void CHostServiceWindows::HideEffectWindow()
{
    if (Hooks().hideEffectWindow)
        Hooks().hideEffectWindow();
}

void CHostServiceWindows::BeginWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
void CHostServiceWindows::EndWaitCursor() { QApplication::restoreOverrideCursor(); }

DropWindow CHostServiceWindows::WindowAt(QWidget* source, ComponentPoint& point, bool resolve)
{
    if (!source)
        return {};
    const QPoint global = source->mapToGlobal(QPoint(point.x, point.y));
    QWidget* window = QApplication::widgetAt(global);
    if (!window)
        return {};
    // The control the point is over: the widget itself or the nearest ancestor with an id
    // (a list's viewport belongs to its list).
    while (window->parentWidget() && orbi::host::ui::ControlId(window) == 0)
        window = window->parentWidget();
    QWidget* frame = GetMainFrame();
    const QPoint local = resolve ? window->mapFromGlobal(global) : (frame ? frame->mapFromGlobal(global) : global);
    point.x = local.x();
    point.y = local.y();
    return DropWindow{true, orbi::host::ui::ControlId(window)};
}

int CHostServiceWindows::ChannelFromPoint(int port, const ComponentPoint& point)
{
    return Hooks().channelFromPoint ? Hooks().channelFromPoint(port, QPoint(point.x, point.y)) : -1;
}

int CHostServiceWindows::CurrentViewId()
{
    const CMorphPaneHost* host = GetMorphPaneHost();
    return host ? host->CurrentViewId() : 0;
}

void InstallComponentObjects()
{
    orbi::host::SetGlobalObjectMaker(
        HostObject::NavItemList, [] { return static_cast<void*>(new CNavItemList()); },
        [](void* list) { delete static_cast<CNavItemList*>(list); });
    // The place holds the CComponentHost* of the object; the maker keeps the whole object.
    static ComponentHostObject* s_object = nullptr;
    orbi::host::SetGlobalObjectMaker(
        HostObject::ComponentHost,
        [] {
            delete s_object;
            s_object = new ComponentHostObject;
            s_object->services.SetEngine(MakeProgramServicesEngine());
            return static_cast<void*>(static_cast<CComponentHost*>(&s_object->services));
        },
        [](void*) {
            delete s_object;
            s_object = nullptr;
        });
}

void CNavEffectEditors::RefreshAutomation(int effectId, CEffectsPlugin* effect)
{
    CNavItemList* list = GetNavItemList();
    if (!list || !effect)
        return;
    for (const auto& item : list->Items())
        if (CEffectEditorComponent* editor = item->EffectEditor())
            if (editor->GetEffectId() == effectId)
                editor->RefreshAutomation(effect);
}

}  // namespace orbi::comp
