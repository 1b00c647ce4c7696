// CKeyboardGraph: the upper child of the region view. It draws the 128 notes as a scrolling
// keyboard, the current instrument's regions as columns over their key ranges and a bar per
// region at the displayed parameter's value, and hands mouse, keys, zoom and the note
// monitor to its model (editor/models/kbgraph_model.h). It talks to its parent only through
// an IRegionNoticeSink; popup menu commands go to its top-level window as command events.
// User-interface thread only.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "editor/models/editor_ids.h"
#include "editor/models/kbgraph_model.h"
#include "editor/models/region_cmds.h"

class QSlider;
class QToolButton;

namespace orbiedit {

class CCaptionButton;

// Control ids of the children.
inline constexpr int kIdKbZoomIn = 115;
inline constexpr int kIdKbZoomOut = 116;
inline constexpr int kIdKbParamCaption = 118;
inline constexpr int kIdKbMidiSelect = 121;
inline constexpr int kIdKbDragCaption = 149;
inline constexpr int kIdKbTrackbar = 1156;
// Commands of the popups (menu 130).
inline constexpr int kCmdDragMethodBase = 32827;  // + drag method 1-4 ("DragMethod")
// (the "Region" popup's commands are in editor_ids.h)

// Colours of the graph.
inline constexpr QRgb kKbBackgroundFocused = 0xFF9FAFA7;    // RGB(159,175,167)
inline constexpr QRgb kKbBackground = 0xFFAAB4AF;           // RGB(170,180,175)
inline constexpr QRgb kKbCurrentColumn = 0xFFF7EF0F;        // RGB(247,239,15)
inline constexpr QRgb kKbSelectedColumn = 0xFFFFFFBF;       // RGB(255,255,191)
inline constexpr QRgb kKbPlayingBlack = 0xFF6EAFFF;         // RGB(110,175,255)
inline constexpr QRgb kKbPlayingWhite = 0xFF91D2FF;         // RGB(145,210,255)
inline constexpr QRgb kKbAxisBackground = 0xFFDCDCDC;       // RGB(220,220,220)

class CKeyboardGraph final : public QWidget {
    Q_OBJECT
public:
    // Reads KeyWidth, KeyScroll and MidiSelect from the editor's "General" settings.
    CKeyboardGraph(ParamDisplayTable& table, IRegionNoticeSink& sink, QWidget* parent = nullptr);
    // Writes KeyWidth, KeyScroll and MidiSelect back.
    ~CKeyboardGraph() override;

    KeyboardGraphModel& Model() { return *m_model; }
    const KeyboardGraphModel& Model() const { return *m_model; }
    // The engine's 128-byte note-on table (CKx::GetNoteOnMonitorBuffer); null for none.
    void SetNoteMonitor(const std::uint8_t* monitor) { m_monitor = monitor; }
    void SetPreferences(const KbGraphPreferences& preferences) { m_model->SetPreferences(preferences); }
    // The region properties prompt; null: dialog 121.
    void SetPropertiesPrompt(IRegionPropertiesPrompt* prompt) { m_prompt = prompt; }
    // The state of the "Region" popup's items (its parent's command table); unset: the
    // graph's own rules.
    void SetCommandState(std::function<RegionCommandState(int)> state) { m_commandState = std::move(state); }

    // What the region view calls; each repaints what it changed.
    void SetDocument(CZrDoc* doc, bool keepScroll);
    void SetDisplayParam(int param);
    void SetDragMethod(int method);
    void SetCaseMask(std::uint32_t mask);
    void SetCurrentCase(int caseIndex, bool reset);
    void InvalidateRegionBar(int region);
    void SelectRegions(const RegionSelection& set);
    void DeleteSelectedRegions();
    void EditRegionProperties();
    CVoxRegion* InsertRegionAtNote(int poolWave);
    void RefreshKeyboard();
    void OnMonitorNote(int note);
    void ScrollToKey(int key);
    // The strip's repaint and MIDI select from the monitor table: what the region view's
    // 100 ms timer does.
    void MonitorTick();

    QRect StripRect() const;
    QRect GraphRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void Apply(const KbMouseEffects& effects, const QPoint& at);
    void LoadKeyBitmaps();
    void UpdateChildren();
    void PaintStrip(QPainter& painter);
    void PaintGraph(QPainter& painter);
    void PaintAxis(QPainter& painter);
    void PopupParams();
    void PopupDragMethods();
    void PopupRegion(const QPoint& global);
    void SendCommand(int command);
    void OnZoom(bool zoomIn);
    void OnTrackbarAction(int action);

    std::unique_ptr<KeyboardGraphModel> m_model;
    std::unique_ptr<IRegionPropertiesPrompt> m_dialogPrompt;
    IRegionPropertiesPrompt* m_prompt = nullptr;
    const std::uint8_t* m_monitor = nullptr;
    int m_lastMonitorNote = -1;
    QPixmap m_buffer;
    bool m_bufferValid = false;
    QImage m_octave, m_partial, m_handle;
    QToolButton* m_zoomOut;
    QToolButton* m_zoomIn;
    CCaptionButton* m_paramCaption;
    CCaptionButton* m_dragCaption;
    QToolButton* m_midiButton;
    QSlider* m_trackbar;
    std::function<RegionCommandState(int)> m_commandState;
};

}  // namespace orbiedit
