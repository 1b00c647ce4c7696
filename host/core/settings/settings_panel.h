// The settings panel (General, Sampler, Hardware/Routing, Soundseek) and the help panel: the
// windows over the page models of settings_logic.h. User-interface thread only.
#pragma once

// First: the engine's records name fields as Qt's keywords do.
#include "host/core/settings/settings_logic.h"

#include <QIcon>
#include <QPointer>
#include <functional>
#include <memory>

#include "host/core/app/panel_notify.h"
#include "host/core/settings/settings_logic.h"
#include "host/core/ui/kit.h"
#include "host/core/ui/panes.h"

class CFolderTabMorph;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace orbi::host::settings {

// A settings or help page: its template's controls, the skin's page bitmap over tiles of
// bitmap 7, texts drawn transparently, and its help hit-test answer.
class CSettingsPage : public CDialogPageWnd {
    Q_OBJECT
public:
    CSettingsPage(UINT templateName, int pageBitmap, quintptr helpAnswer);
    quintptr HelpHitTest() const { return m_helpAnswer; }
    // Makes the controls and shows the current values.
    bool Make(QWidget* parent, const QString& caption);
    virtual void Load() {}
    template <class T>
    T* Control(int id) const
    {
        return qobject_cast<T*>(ui::FindControl(const_cast<CSettingsPage*>(this), id));
    }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void SetDirty(bool dirty);
    QPushButton* AddButton(int id, const QString& text);
    // The page's Apply and Cancel buttons (ids m_applyId, m_cancelId): each runs its action,
    // then shows the page's values again.
    void AddApplyCancel(QGridLayout* grid, int row, int applyColumn, int cancelColumn,
                        std::function<void()> apply, std::function<void()> cancel);
    // Shows the model's values in the controls.
    virtual void Show() {}
    // The frame the page draws at its top left (its picture, at the skin table's size): where
    // its controls lie.
    QSize FrameSize() const;
    int m_applyId = 0;
    int m_cancelId = 0;

private:
    int m_pageBitmap;
    quintptr m_helpAnswer;
};

class CGeneralPage : public CSettingsPage {
    Q_OBJECT
public:
    explicit CGeneralPage(CSettingsEngine* engine);
    void Load() override;
    GeneralPageModel& Model() { return m_model; }
    // The icon shown for a slot, and whether it is the program's default one.
    bool ShowsDefaultIcon(int slot) const { return m_defaultIcon[slot]; }
    // Takes a path as "Browse..." does after the file dialog's OK.
    void Browsed(int slot, const QString& path);
    // The file dialog of "Browse..." (replaceable for tests); empty: cancelled.
    std::function<QString(const QString& startFolder)> chooseFile;

protected:
    bool BuildTemplate() override;

private:
    void Show() override;
    void ShowIcon(int slot);
    void Browse(int slot);
    GeneralPageModel m_model;
    bool m_defaultIcon[kProgramSlots] = {true, true, true};
};

class CSamplerPage : public CSettingsPage {
    Q_OBJECT
public:
    explicit CSamplerPage(CSettingsEngine* engine);
    void Load() override;
    SamplerPageModel& Model() { return m_model; }

protected:
    bool BuildTemplate() override;

private:
    void Show() override;
    SamplerPageModel m_model;
    bool m_showing = false;
};

class CHardwarePage : public CSettingsPage {
    Q_OBJECT
public:
    explicit CHardwarePage(CSettingsEngine* engine);
    void Load() override;
    // Settings changed elsewhere: the engine host rereads them, the page shows them.
    void Reload();
    HardwarePageModel& Model() { return m_model; }
    // The dither warning (a dialog by default; replaceable for tests).
    void SetDitherWarning(HardwarePageModel::DitherWarning warning) { m_model.SetDitherWarning(std::move(warning)); }
    static int PairControlId(int pair);

protected:
    bool BuildTemplate() override;

private:
    void Show() override;
    void PairsChanged();
    void MidiInsChanged();
    HardwarePageModel m_model;
    bool m_showing = false;
};

class CSoundseekPage : public CSettingsPage {
    Q_OBJECT
public:
    CSoundseekPage();
    void Load() override;
    SoundseekPageModel& Model() { return m_model; }
    // The file monitor device (the real one by default; replaceable for tests).
    std::function<std::unique_ptr<CFileMonitorLink>()> monitorLink;

protected:
    bool BuildTemplate() override;
    // What is watched is read again each time the page shows: it may have changed meanwhile.
    void showEvent(QShowEvent* e) override;

private:
    SoundseekValues States() const;
    void Show() override;
    void ShowWatched();
    SoundseekPageModel m_model;
    bool m_showing = false;
};

// The sound database's rebuild and advanced options dialog, until the sound database exists
// (both unset: the two buttons are disabled).
struct SoundDatabaseCalls {
    std::function<void()> rebuild;   // rebuild from scratch and refresh
    std::function<void()> advanced;  // its prompt dialog in mode 4, modal
    // What its file monitor watches, in words: one line, and the whole text.
    std::function<std::string()> watched;
    std::function<std::string()> watchedDetail;
};
void SetSoundDatabaseCalls(SoundDatabaseCalls calls);

// The settings panel: the tab view (id 62130, skin bitmap 7) with the four pages.
class CSettingsPanel : public CPaneWnd, public CPanelNotify {
    Q_OBJECT
public:
    static constexpr int kMorphId = 62130;
    // `engine` may be null (no engine host): the pages show no engine values.
    explicit CSettingsPanel(CSettingsEngine* engine, QWidget* parent = nullptr);
    ~CSettingsPanel() override;

    CFolderTabMorph* Morph() const { return m_morph; }
    CGeneralPage* General() const { return m_general; }
    CSamplerPage* Sampler() const { return m_sampler; }
    CHardwarePage* Hardware() const { return m_hardware; }
    CSoundseekPage* Soundseek() const { return m_soundseek; }

    void BroadcastUpdate(int code, int argument) override;
    bool IsPanelVisible() const override { return isVisible(); }

protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    CFolderTabMorph* m_morph = nullptr;
    CGeneralPage* m_general = nullptr;
    CSamplerPage* m_sampler = nullptr;
    CHardwarePage* m_hardware = nullptr;
    CSoundseekPage* m_soundseek = nullptr;
};

// The help panel: a tab view (id 62045, skin bitmap 6) with the one page "General" (206).
class CHelpPanel : public CPaneWnd {
    Q_OBJECT
public:
    static constexpr int kMorphId = 62045;
    // `programDir`: where the help folder lies (the program's folder).
    explicit CHelpPanel(const QString& programDir, QWidget* parent = nullptr);
    CFolderTabMorph* Morph() const { return m_morph; }
    CSettingsPage* Page() const { return m_page; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    CFolderTabMorph* m_morph = nullptr;
    CSettingsPage* m_page = nullptr;
};

}  // namespace orbi::host::settings
