// The two bases under every panel of the main program. CPaneWnd is the plain child window
// the large panes derive from; CDialogPageWnd is a page built from a dialog template (its
// controls, made by the page), shown in the skin's page font with a tip for every control
// whose number has a text. User-interface thread only.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>

#include "platform/base/base.h"

namespace orbi {
class StringTable;
}

// Window styles a page keeps (the values of the system's window style bits).
inline constexpr DWORD kWsChild = 0x40000000;
inline constexpr DWORD kWsVisible = 0x10000000;
inline constexpr DWORD kWsBorder = 0x00800000;
inline constexpr DWORD kWsDlgFrame = 0x00400000;
inline constexpr DWORD kWsCaption = 0x00C00000;  // border and dialog frame
inline constexpr DWORD kWsExClientEdge = 0x00000200;
// What a page made with style 0 gets: a visible, bordered child.
inline constexpr DWORD kPageDefaultStyle = kWsChild | kWsVisible | kWsBorder;

// Sets skin font 1 on `widget` and on every descendant (the page font of skinned pages).
void SetFontRecursive(QWidget* widget);
// Skin font 1: the loaded skin's, else one made from the skin's description of it.
QFont PageFont();

// A plain child window. Every pane answers the context-help hit test with a non-zero value,
// so it counts as a help target.
class CPaneWnd : public QWidget {
    Q_OBJECT
public:
    explicit CPaneWnd(QWidget* parent = nullptr);
    ~CPaneWnd() override;

    // The help hit-test answer: the window's own value, never 0.
    quintptr HelpHitTest() const { return reinterpret_cast<quintptr>(this); }
};

// What the pre-creation hook may change before the page is made.
struct PageCreateStruct {
    DWORD style = 0;
    DWORD exStyle = 0;
    QRect rect;
    QWidget* parent = nullptr;
    UINT id = 0;
};

// A page's dialog template: the function that makes its controls in the page (each control
// carrying its control id, SetControlId). A page class overrides BuildTemplate to make its
// controls (and returns true); templates of pages without a class of their own are
// registered by number. A page is then made with Create(style, rect, parent, id).
using PageTemplateBuilder = std::function<bool(class CDialogPageWnd& page)>;
void RegisterPageTemplate(UINT templateName, PageTemplateBuilder build);
void UnregisterPageTemplate(UINT templateName);

class CDialogPageWnd : public QWidget {
    Q_OBJECT
public:
    explicit CDialogPageWnd(QWidget* parent = nullptr);
    ~CDialogPageWnd() override;

    // Makes the page as a child of `parent` with control id `id` (its template's number is
    // the id's low 16 bits). Style 0 means a visible, bordered child; the border and caption
    // bits and the client edge follow the request. False when the hook, the template or the
    // dialog's initialisation fails.
    bool Create(DWORD style, const QRect& rect, QWidget* parent, UINT id, DWORD exStyle = 0,
                void* context = nullptr);
    // Makes the page from its template in `parent`: the template's font replaced by "Arial"
    // 8 points, the controls made, tips enabled, skin font 1 on the page and its controls.
    bool Create(UINT templateName, QWidget* parent);

    UINT TemplateName() const { return m_templateName; }
    DWORD Style() const { return m_style; }
    DWORD ExStyle() const { return m_exStyle; }
    // The font the template was created with ("Arial" 8 points, whatever the template said).
    const QFont& TemplateFont() const { return m_templateFont; }
    // Kept only while the window is being made.
    void* CreationContext() const { return m_context; }

    // The texts tips come from (the program's texts by default; not owned).
    void SetTipTable(const orbi::StringTable* table) { m_tipTable = table; }
    // The tip of a control: the text whose number is its id; empty without id or text.
    QString TipFor(const QWidget* control) const;

protected:
    // Runs before the window is made; false stops the creation.
    virtual bool PreCreateWindow(PageCreateStruct& cs);
    // Makes the page's controls; by default the template registered under TemplateName().
    // False when there is no template.
    virtual bool BuildTemplate();
    // The dialog's initialisation after its controls exist; false fails the creation.
    virtual bool OnInitDialog() { return true; }

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    UINT m_templateName = 0;
    DWORD m_style = 0;
    DWORD m_exStyle = 0;
    void* m_context = nullptr;
    QFont m_templateFont;
    const orbi::StringTable* m_tipTable = nullptr;
};
