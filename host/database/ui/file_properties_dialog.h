// File Properties (dialog 106): the INFO fields of the selected Orb and wave files, over the
// rules in host/database/file_properties.h. Modal; user-interface thread only.
#pragma once

#include <QDialog>
#include <array>
#include <vector>

#include "host/database/file_properties.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QLineEdit;
class QPushButton;

inline constexpr int kFilePropertiesDialog = 106;
inline constexpr int kBlankFieldsBox = 1130;
inline constexpr int kFilePropertiesOk = 1128;
inline constexpr int kFilePropertiesCancel = 1129;
inline constexpr int kMergeHeadingLeft = 1169;
inline constexpr int kMergeHeadingRight = 1171;

class CFilePropertiesDlg : public QDialog {
    Q_OBJECT
public:
    // `selected`: the selected rows' records in row order.
    CFilePropertiesDlg(QWidget* parent, orbi::db::CSoundseekDatabase* database,
                       std::vector<orbi::db::SoundseekRecord*> selected);
    // Loads the fields; false when the dialog is to close as cancelled.
    bool OnInitDialog();
    int exec() override;

    QWidget* Field(int field) const { return m_edits[static_cast<std::size_t>(field)]; }
    QCheckBox* MergeBox(int field) const { return m_merge[static_cast<std::size_t>(field)]; }
    QCheckBox* BlankFieldsBox() const { return m_blank; }
    QPushButton* OkButton() const { return m_ok; }
    QLabel* MergeHeading(int which) const { return m_headings[static_cast<std::size_t>(which)]; }
    const orbi::db::CFilePropertiesModel& Model() const { return m_model; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void OnOk();
    void ShowValues();
    QString TextOf(int field) const;

    orbi::db::CSoundseekDatabase* m_database;
    std::vector<orbi::db::SoundseekRecord*> m_selected;
    orbi::db::CFilePropertiesModel m_model;
    std::array<QWidget*, orbi::db::kInfoFieldCount> m_edits{};
    std::array<QCheckBox*, orbi::db::kInfoFieldCount> m_merge{};
    std::array<QLabel*, 2> m_headings{};
    QCheckBox* m_blank = nullptr;
    QPushButton* m_ok = nullptr;
    bool m_showing = false;
    bool m_loaded = false;
};
