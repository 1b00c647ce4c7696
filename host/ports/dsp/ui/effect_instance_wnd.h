// The effect instance window "TQE Instance": two pages of opened effect instances (a list of
// 26-pixel items with the effect's icon and label) and, right of the list, the pane of the
// effect editor component serving the selected instance. Its state is CEffectInstanceModel.
#pragma once

#include "shared/kx_mixer.h"
#include "host/ports/dsp/effect_instances.h"

#include <cstdint>
#include <memory>
#include <vector>
#include <QListWidget>
#include <QPointer>
#include <QWidget>

class CEffectEditorComponent;

namespace orbi::dsp {

// An effect editor component as the effect instance window uses it; its pane is made with
// the window as parent and kept here (the navigation item's window handle).
class CComponentEditorItem : public CDspEditorItem {
public:
    CComponentEditorItem(CEffectEditorComponent* component, QWidget* paneParent)
        : m_component(component), m_parent(paneParent)
    {
    }
    int GetEffectId() override;
    void AttachEffect(EffectRef instance) override;
    void ShowPane(bool show) override;
    bool CreatePaneWindow() override;
    bool HasPaneWindow() const override { return !m_pane.isNull(); }
    bool PaneWindowVisible() const override { return m_pane && m_pane->isVisible(); }
    void SetPaneWindowVisible(bool visible) override;
    QWidget* pane() const { return m_pane; }
    void SetPaneParent(QWidget* parent) { m_parent = parent; }

private:
    CEffectEditorComponent* m_component;
    QWidget* m_parent;
    QPointer<QWidget> m_pane;
};

// The effect editor components of the navigation item list, in list order.
class CComponentEditorList : public CDspEditorList {
public:
    CComponentEditorItem* Add(CEffectEditorComponent* component, QWidget* paneParent);
    int Count() const override { return int(m_items.size()); }
    CDspEditorItem* At(int n) const override { return m_items[std::size_t(n)].get(); }
    // The panes go into the effect instance window.
    void SetPaneParent(QWidget* parent);

private:
    std::vector<std::unique_ptr<CComponentEditorItem>> m_items;
};

class CEffectInstanceWnd : public QWidget {
public:
    static constexpr int kListId = 62147;
    static constexpr int kWidth = 740;
    static constexpr int kHeight = 408;
    static constexpr int kPaneLeft = 160;

    CEffectInstanceWnd();
    ~CEffectInstanceWnd() override;
    // Makes the popup owned by `owner` and its two lists. False when it cannot be made.
    bool Create(QWidget* owner);
    CEffectInstanceModel& model() { return m_model; }
    QListWidget* list(int page) const { return m_lists[page & 1]; }
    // `host` is told when the user's work in this window or a dialog it owns changed the
    // parameter block of a listed instance, read through `engine` (the editors write the blocks
    // in place and tell no one).
    void SetHost(CDspHost* host, CDspEngine* engine)
    {
        m_host = host;
        m_engine = engine;
    }
    // The listed instances' blocks as they are now are the ones compared with (the mixer was
    // rebuilt or restored).
    void TakeParamCopies();

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct ParamCopy {
        EffectRef instance;
        std::vector<std::uint8_t> block;
    };
    void Sync();
    // Compares the listed instances' blocks with their copies; a difference marks the document.
    void CompareParams();
    // Centred on the owner's window as it is now, kept wholly inside its screen's work area.
    void PlaceOnScreen();
    CEffectInstanceModel m_model;
    QPointer<QWidget> m_owner;
    bool m_placed = false;
    QListWidget* m_lists[2] = {nullptr, nullptr};
    bool m_syncing = false;
    CDspHost* m_host = nullptr;
    CDspEngine* m_engine = nullptr;
    std::vector<ParamCopy> m_copies;
    bool m_comparePending = false;
};

}  // namespace orbi::dsp
