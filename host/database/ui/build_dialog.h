// The build progress dialog 364 "Soundseek Database Creation": the window over the dialog's
// logic. Application-modal while the work runs; events are handled only in the report calls.
// User-interface thread only.
#pragma once

#include <QDialog>
#include <QHash>

#include "host/database/build_dialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace orbi::db::ui {

class CBuildProgressDialog : public QDialog, private IBuildDialogWindow, public CSoundseekBuildDlg {
    Q_OBJECT
public:
    // The whole dialog; without the change statistics it is narrower by the change group's
    // width, without the file statistics shorter by the file group's height.
    static constexpr int kFullWidth = 880;
    static constexpr int kFullHeight = 392;
    static constexpr int kChangeGroupWidth = 420;
    static constexpr int kFileGroupHeight = 240;

    explicit CBuildProgressDialog(QWidget* parent = nullptr, TickCounter counter = MonotonicCounter());
    ~CBuildProgressDialog() override;

    QWidget* Control(int id) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape asks as Cancel does

private:
    void Arrange(bool fileStatistics, bool changeStatistics) override;
    void ShowAndPaint() override;
    void SetText(int control, const std::string& text) override;
    void AddError(const std::string& text) override;
    void Pump() override;
    void PlaceCommand();
    void PlaceOverOwner();

    QHash<int, QLabel*> m_labels;
    QString m_command;  // the current command, whole
    QGroupBox* m_fileGroup = nullptr;
    QGroupBox* m_changeGroup = nullptr;
    QComboBox* m_errors = nullptr;
    QPushButton* m_cancelLower = nullptr;
    QPushButton* m_cancelUpper = nullptr;
    bool m_pumping = false;
};

}  // namespace orbi::db::ui
