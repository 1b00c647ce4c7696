// The application's small dialogs: the About box and the information box with a check box to
// suppress it in future (the dither warning of the hardware settings page). User-interface
// thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
};

// Dialog 369: a text (control 1458), a check box 1459 "Supress this dialog message in the
// future" and OK. Ends with 1459 when the box is checked, else with IDOK (1).
class CDitherWarningDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kResourceId = 369;
    static constexpr int kTextId = 1458;
    static constexpr int kSuppressId = 1459;

    CDitherWarningDlg(const QString& text, QWidget* parent = nullptr);
    QCheckBox* SuppressBox() const { return m_suppress; }

    void accept() override;

private:
    QLabel* m_text;
    QCheckBox* m_suppress;
};

// The hardware settings page's warning when an output bit depth above 16 is applied while
// dither is on: shown unless the Settings value SupressDitherWarning is set; a checked box
// sets it. Returns the dialog's result, or 0 when nothing was shown.
int ShowDitherWarning(int bitDepth, bool ditherOn, QWidget* parent = nullptr);
